// Work the page finishes before its window closes. The desktop host asks for it when the user closes
// the window: it calls the window function below, waits for its promise (within a bound of its own)
// and only then closes. A task that fails or never settles in time costs only itself.

type CloseTask = () => unknown;

const tasks = new Set<{ run: CloseTask }>();

/** Registers `task` to run before the window closes; the returned function unregisters it. */
export function onBeforeClose(task: CloseTask): () => void {
  const entry = { run: task };
  tasks.add(entry);
  return () => void tasks.delete(entry);
}

/** Runs every registered task at once and resolves when all of them have settled, failed ones too. */
export async function finishBeforeClose(): Promise<void> {
  await Promise.allSettled(
    [...tasks].map(async (entry) => {
      await entry.run();
    }),
  );
}

/** The name of the window function the host calls before closing the window. */
export const BEFORE_CLOSE_FUNCTION = "zelFinishBeforeClose";

export function installBeforeClose(): void {
  window.zelFinishBeforeClose = finishBeforeClose;
}
