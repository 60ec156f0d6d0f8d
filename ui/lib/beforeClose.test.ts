import { describe, expect, it } from "vitest";
import { finishBeforeClose, installBeforeClose, onBeforeClose } from "./beforeClose";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe("before-close tasks", () => {
  it("runs every task at once and resolves only when all have settled, failed ones included", async () => {
    const slow = deferred();
    const ran: string[] = [];
    const off = [
      onBeforeClose(() => {
        ran.push("slow");
        return slow.promise;
      }),
      onBeforeClose(() => {
        ran.push("throws");
        throw new Error("sync");
      }),
      onBeforeClose(async () => {
        ran.push("rejects");
        throw new Error("async");
      }),
    ];
    installBeforeClose();
    let done = false;
    const closing = window.zelFinishBeforeClose!().then(() => (done = true));
    await Promise.resolve();
    expect(ran).toEqual(["slow", "throws", "rejects"]);
    await new Promise((r) => setTimeout(r, 20));
    expect(done).toBe(false);
    slow.resolve();
    await closing;
    expect(done).toBe(true);
    for (const f of off) f();
  });

  it("leaves out a task once unregistered, and keeps the same function registered twice apart", async () => {
    const ran: number[] = [];
    const task = () => void ran.push(1);
    const first = onBeforeClose(task);
    const second = onBeforeClose(task);
    await finishBeforeClose();
    expect(ran).toEqual([1, 1]);
    first();
    await finishBeforeClose();
    expect(ran).toEqual([1, 1, 1]);
    second();
    await finishBeforeClose();
    expect(ran).toEqual([1, 1, 1]);
  });
});
