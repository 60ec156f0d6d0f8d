// A stand-in playhead for the tools' tests: records every call, state set by the test.
import { vi } from "vitest";
import type { ToolsPlayhead } from "./playhead";

export function fakePlayhead(over: Partial<ToolsPlayhead> = {}): ToolsPlayhead & { calls: string[] } {
  const calls: string[] = [];
  const p = {
    currentTime: 0,
    duration: 0,
    isPlaying: false,
    selection: null,
    jumpOriginTime: null,
    play: vi.fn((o?: string) => calls.push(`play:${o}`)),
    pause: vi.fn((o?: string) => calls.push(`pause:${o}`)),
    seek: vi.fn((t: number, o?: string) => calls.push(`seek:${+t.toFixed(3)}:${o}`)),
    setSelection: vi.fn((r: unknown, o?: string) => calls.push(`select:${r === null ? "none" : JSON.stringify(r)}:${o}`)),
    returnToJumpOrigin: vi.fn(() => calls.push("return")),
    ...over,
    calls,
  };
  return p as ToolsPlayhead & { calls: string[] };
}
