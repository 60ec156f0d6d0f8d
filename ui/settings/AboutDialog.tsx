// The About dialog: logo, what the program is, its version.
import { APP_VERSION } from "../shell/constants";
import { useEscape } from "../shell/keys";
import { Wordmark } from "../shell/Wordmark";

export function AboutDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  useEscape(onClose, isOpen, "last");
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center">
      <div className="absolute inset-0 bg-black/60 backdrop-blur-sm" data-testid="about-backdrop" onClick={onClose} />
      <div role="dialog" aria-modal="true" aria-label="About" className="relative w-full max-w-md rounded-lg border bg-slate-900 p-6 text-white shadow-xl">
        <div className="flex items-center justify-between">
          <h2 className="text-lg font-semibold">About</h2>
          <button type="button" aria-label="Close" className="rounded px-2 text-white/70 hover:text-white" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="my-6 flex justify-center">
          <Wordmark size="large" />
        </div>
        <p className="text-sm">
          Zel-II is a cross-platform desktop application that transforms courtroom audio into high-quality, multi-version transcripts.
        </p>
        <p className="mt-3 text-sm font-semibold">Version {APP_VERSION}</p>
        <p className="mt-1 text-xs text-white/60">Built by the Zel II team with a native C++ core and a web interface.</p>
        <div className="mt-6 flex justify-end">
          <button type="button" className="rounded bg-white/10 px-4 py-2 text-sm" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
