// The outcome of the last cloud sync: skipped reason, billing, accepted rows and errors.
import { finite } from "../lib/json";
import { closeSyncSummary, useSyncStatus, useSyncSummaryOpen, type SyncSummary } from "./stores";

const MAX_ERRORS = 40;


function SyncSummaryBody({ summary }: { summary: SyncSummary }) {
  const accepted = Object.entries(summary.accepted ?? {}).filter(([, n]) => typeof n === "number" && n > 0);
  const errors = summary.errors ?? [];
  const b = summary.billing;
  return (
    <>
      {summary.skipped && <p className="text-amber-400">Push skipped{summary.reason ? `: ${summary.reason}` : "."}</p>}
      {b && (
        <section>
          <h3 className="mt-3 font-semibold">Billing</h3>
          <dl className="grid grid-cols-2 gap-x-4 text-sm">
            <dt>plan</dt>
            <dd>{b.plan ? b.plan : "—"}</dd>
            <dt>debitedAudCents</dt>
            <dd>{finite(b.debitedAudCents) ? b.debitedAudCents.toLocaleString() : "—"}</dd>
            <dt>balanceAudCents</dt>
            <dd>{finite(b.balanceAudCents) ? b.balanceAudCents.toLocaleString() : "—"}</dd>
            <dt>fxUsdToAud</dt>
            <dd>{finite(b.fxUsdToAud) ? b.fxUsdToAud.toFixed(4) : "—"}</dd>
          </dl>
          {b.walletExhausted && <p className="text-sm">walletExhausted=true</p>}
          {b.freeCapReached && (
            <p className="text-sm">
              freeCapReached=true{finite(b.freeMinutesUsed) ? ` (used ${b.freeMinutesUsed.toFixed(1)}m)` : ""}
            </p>
          )}
        </section>
      )}
      <section>
        <h3 className="mt-3 font-semibold">Accepted</h3>
        {accepted.length === 0 ? (
          <p className="text-sm text-muted-foreground">No rows accepted in this batch.</p>
        ) : (
          <ul className="text-sm">
            {accepted.map(([name, n]) => (
              <li key={name} className="flex justify-between">
                <span>{name}</span>
                <span>{n}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      {errors.length > 0 && (
        <section>
          <h3 className="mt-3 font-semibold">Errors</h3>
          <ul className="text-sm" data-testid="sync-errors">
            {errors.slice(0, MAX_ERRORS).map((e, i) => (
              <li key={i} className="py-1">
                <code className="font-mono">{e.path}</code>
                <div>{e.message}</div>
              </li>
            ))}
            {errors.length > MAX_ERRORS && <li>…and {errors.length - MAX_ERRORS} more</li>}
          </ul>
        </section>
      )}
    </>
  );
}

export function SyncSummaryDialog() {
  const open = useSyncSummaryOpen();
  const { lastSummary } = useSyncStatus();
  if (!open || !lastSummary) return null;
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center">
      <button type="button" aria-label="Close sync summary" onClick={closeSyncSummary} className="absolute inset-0 bg-black/50 backdrop-blur-sm" />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="sync-summary-title"
        className="relative max-h-[85vh] w-full max-w-[32rem] overflow-y-auto rounded-lg border bg-card p-4 text-foreground"
      >
        <h2 id="sync-summary-title" className="text-lg font-semibold">
          Cloud sync result
        </h2>
        <p className="text-sm text-muted-foreground">{new Date(lastSummary.at).toLocaleString()}</p>
        <SyncSummaryBody summary={lastSummary} />
        <button type="button" onClick={closeSyncSummary} className="mt-4 rounded bg-secondary px-3 py-1">
          Close
        </button>
      </div>
    </div>
  );
}
