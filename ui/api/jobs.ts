// The background jobs' progress feed.
import { listen } from "./bridge";
import type { JobRecord } from "./types";

/** Subscribes at once; the returned function ends the subscription (also when it is still starting). */
export function listenJobProgress(handler: (job: JobRecord) => void): () => void {
  let stopped = false;
  const pending = listen<JobRecord>("zel:job:progress", (payload) => {
    if (!stopped) handler(payload);
  });
  return () => {
    stopped = true;
    void pending.then((unlisten) => unlisten());
  };
}
