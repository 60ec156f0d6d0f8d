// The interface's top: a short splash, then the page frame.
import { useEffect, useState } from "react";

export function App() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const t = window.setTimeout(() => setReady(true), 600);
    return () => window.clearTimeout(t);
  }, []);
  if (!ready) {
    return (
      <div className="flex h-full items-center justify-center bg-neutral-950 text-white">
        <span className="font-display text-4xl tracking-wide">ZEL-II</span>
      </div>
    );
  }
  return <div className="h-full bg-neutral-950 text-neutral-100" data-app-frame />;
}
