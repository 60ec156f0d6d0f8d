// What the processing pipeline did to the transcript: recipe and sources, cost by stage, step times, raw events.
import type { TranscriptRecord } from "../api/types";
import { DASH, TRM_TIMING_EMPTY } from "./constants";
import { localDateTime } from "./formats";
import { lastProvenance, stepBarPercents, stepTimings, timingEvents, usageRollUp } from "./telemetry";

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded border p-2" data-tile={label}>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="font-mono">{value}</div>
    </div>
  );
}

export function TelemetryPanel({ transcript }: { transcript: TranscriptRecord }) {
  const events = timingEvents(transcript);
  const provenance = lastProvenance(events);
  const { total, byStage } = usageRollUp(transcript);
  const steps = stepTimings(transcript);
  const bars = stepBarPercents(steps);
  const wallMs = steps.reduce((n, s) => n + s.executionTime, 0);
  const duration = typeof transcript.duration === "number" && Number.isFinite(transcript.duration) ? `${Math.floor(transcript.duration)}s` : DASH;
  const stages = Object.entries(byStage);

  return (
    <div className="space-y-4 text-sm" data-review-tool="telemetry">
      <div className="grid grid-cols-4 gap-2">
        <Tile label="Audio" value={duration} />
        <Tile label="AI total" value={typeof total === "number" ? `$${total.toFixed(4)}` : DASH} />
        <Tile label="Step wall" value={`${(wallMs / 1000).toFixed(1)}s`} />
        <Tile label="Telemetry rows" value={String(events.length)} />
      </div>

      {provenance && (
        <section aria-label="Import / recipe run">
          <h3 className="font-medium">Import / recipe run</h3>
          <p>
            Pipeline: {provenance.executedRecipeName} ({provenance.executedRecipeId})
            {provenance.customRecipe && <span className="ml-1 rounded bg-muted px-1 text-xs">custom</span>}
          </p>
          {provenance.requestedRecipeId && provenance.requestedRecipeId !== provenance.executedRecipeId && (
            <p>Requested recipe id: {provenance.requestedRecipeId}</p>
          )}
          <p>
            Sources: {provenance.totalSourceFiles} file(s), {provenance.trmFileCount} .trm {DASH} {localDateTime(provenance.startedAt) ?? provenance.startedAt}
          </p>
          <ul className="text-xs">
            {provenance.sourceFiles.slice(0, 12).map((f, i) => (
              <li key={i}>{f.fileName || f.path}</li>
            ))}
            {provenance.sourceFiles.length > 12 && <li>…and {provenance.sourceFiles.length - 12} more</li>}
          </ul>
          {provenance.joinHint && <p className="text-xs">{provenance.joinHint}</p>}
        </section>
      )}

      <section aria-label="Cost by stage">
        <h3 className="font-medium">Cost by stage</h3>
        {stages.length === 0 ? (
          <p className="text-muted-foreground">No usage events yet.</p>
        ) : (
          <table className="text-xs">
            <tbody>
              {stages.map(([stage, cost]) => (
                <tr key={stage}>
                  <td className="pr-4">{stage}</td>
                  <td className="font-mono">${cost.toFixed(4)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>

      <section aria-label="Recipe steps (relative time)">
        <h3 className="font-medium">Recipe steps (relative time)</h3>
        {steps.length === 0 ? (
          <p className="text-muted-foreground">No step results.</p>
        ) : (
          <ul className="space-y-1">
            {steps.map((s, i) => (
              <li key={`${s.stepId}-${i}`} className="text-xs">
                <div className="flex justify-between">
                  <span>{s.stepName || s.stepId}</span>
                  <span className="font-mono">{(s.executionTime / 1000).toFixed(2)}s</span>
                </div>
                <div className="h-1.5 w-full rounded bg-muted">
                  <div
                    data-step-bar={bars[i]}
                    className={`h-1.5 rounded ${s.success ? "bg-blue-500" : "bg-red-500"}`}
                    style={{ width: `${bars[i]}%` }}
                  />
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section aria-label="Timing stream (jobs / milestones)">
        <h3 className="font-medium">Timing stream (jobs / milestones)</h3>
        {events.length === 0 ? (
          <p className="text-muted-foreground">{TRM_TIMING_EMPTY}</p>
        ) : (
          <pre className="max-h-64 overflow-auto text-xs">{events.slice(-40).map((e) => JSON.stringify(e)).join("\n")}</pre>
        )}
      </section>
    </div>
  );
}
