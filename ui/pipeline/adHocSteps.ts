// A transcript's list of ad-hoc steps, kept in the page's local storage.
import { jsonList } from "../lib/json";
import { randomBase36 } from "../lib/ids";

export interface AdHocStep {
  id: string;
  transcriptId: string;
  title: string;
  description: string;
  status: "PENDING" | string;
  createdAt: string;
  input: unknown;
  output: unknown;
  metadata: unknown;
}

const adHocKey = (transcriptId: string) => `zel-ii.transcript_steps.${transcriptId}`;

export function loadAdHocSteps(transcriptId: string): AdHocStep[] {
  try {
    const raw = window.localStorage.getItem(adHocKey(transcriptId));
    if (raw === null) return [];
    return jsonList(raw) as AdHocStep[];
  } catch {
    return [];
  }
}

export async function addAdHocStep(
  transcriptId: string,
  step: { title: string; description: string; input?: unknown; output?: unknown; metadata?: unknown },
): Promise<AdHocStep> {
  const list = loadAdHocSteps(transcriptId);
  const now = Date.now();
  const entry: AdHocStep = {
    id: `adhoc_${now}_${randomBase36(5)}`,
    transcriptId,
    title: step.title,
    description: step.description,
    status: "PENDING",
    createdAt: new Date(now).toISOString(),
    input: step.input ?? null,
    output: step.output ?? null,
    metadata: step.metadata ?? null,
  };
  window.localStorage.setItem(adHocKey(transcriptId), JSON.stringify([...list, entry]));
  return entry;
}
