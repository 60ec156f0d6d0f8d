// Shows which companion address is in use when it is not the default, and toggles it with Cmd/Ctrl+Shift+U.
import { useEffect, useRef, useState } from "react";
import { defaultEndpoint, EndpointStore, refreshEndpoint, toggleEndpoint, toggleMessage } from "./endpoint";
import { useStore } from "../lib/store";
import { isInsideEditable } from "./typing";

const TOAST_MS = 3500;

export function ApiEndpointBadge() {
  const address = useStore(EndpointStore);
  const [toast, setToast] = useState<{ kind: "warning" | "info"; text: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    void refreshEndpoint();
  }, []);

  useEffect(() => {
    const show = (t: { kind: "warning" | "info"; text: string }) => {
      setToast(t);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setToast(null), TOAST_MS);
    };
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || !e.shiftKey || e.key.toLowerCase() !== "u") return;
      if (isInsideEditable(e.target as Node) || isInsideEditable(document.activeElement)) return;
      e.preventDefault();
      toggleEndpoint().then(
        (o) => o && show(toggleMessage(o)),
        (err: unknown) => show({ kind: "warning", text: `Failed to switch API URL: ${err instanceof Error ? err.message : String(err)}` }),
      );
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  return (
    <>
      {address !== defaultEndpoint() && (
        <div
          title="Quarn API endpoint (not production). Cmd/Ctrl+Shift+U to toggle."
          className="pointer-events-none fixed left-1/2 top-2 z-[90] -translate-x-1/2 rounded-full bg-amber-500/90 px-3 py-0.5 text-xs font-semibold text-black"
        >
          API: {address}
        </div>
      )}
      {toast && (
        <div
          role="status"
          className={`fixed bottom-6 left-1/2 z-[110] -translate-x-1/2 rounded px-4 py-2 text-sm shadow ${
            toast.kind === "warning" ? "bg-amber-600 text-black" : "bg-sky-700 text-white"
          }`}
        >
          {toast.text}
        </div>
      )}
    </>
  );
}
