// Shows which companion address is in use when it is not the default, toggles it with Cmd/Ctrl+Shift+U,
// and shows the shell's toast (it is mounted for the whole life of the page).
import { useEffect } from "react";
import { createPortal } from "react-dom";
import { defaultEndpoint, EndpointSlotStore, EndpointStore, refreshEndpoint, toggleEndpoint, toggleMessage } from "./endpoint";
import { useStore } from "../lib/store";
import { useKey, withCommand } from "./keys";
import { clearToast, showToast, ToastStore } from "./toast";

// In the navigation bar's own place for it, so it covers neither the bar's pills nor the page as it
// scrolls; over the page's top centre only where no bar is shown.
function badgeIn(slot: HTMLElement | null, address: string) {
  const pill = (
    <div
      title="Quarn API endpoint (not production). Cmd/Ctrl+Shift+U to toggle."
      className={`pointer-events-none truncate rounded-full bg-amber-500 px-3 py-0.5 text-xs font-semibold text-black ${
        slot ? "min-w-0" : "fixed left-1/2 top-2 z-[90] -translate-x-1/2"
      }`}
    >
      API: {address}
    </div>
  );
  return slot ? createPortal(pill, slot) : pill;
}

export function ApiEndpointBadge() {
  const address = useStore(EndpointStore);
  const toast = useStore(ToastStore);
  const slot = useStore(EndpointSlotStore);

  useEffect(() => {
    void refreshEndpoint();
  }, []);

  useEffect(() => clearToast, []);

  useKey({
    keyTest: (e) => withCommand(e) && e.shiftKey && e.key.toLowerCase() === "u",
    perform: () => {
      toggleEndpoint().then(
        (o) => o && showToast(toggleMessage(o)),
        (err: unknown) => showToast({ kind: "warning", text: `Failed to switch API URL: ${err instanceof Error ? err.message : String(err)}` }),
      );
    },
  });

  return (
    <>
      {address !== defaultEndpoint() && badgeIn(slot, address)}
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
