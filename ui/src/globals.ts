// The names the page finds on its window or puts there: the host's bridge, the desktop's reply pipe
// and close hook, the older engines' audio constructor, and the test builds' hooks for browser tests.
import type { HostGlobal, ReplyPipe, WebkitGlobal } from "../api/bridge";
import type { AudioHarnessApi } from "../audio/AudioHarness";
import type { HarnessApi } from "../editor/view/harness/main";
import type { PipelineHarnessApi } from "../pipeline/PipelineHarness";

declare global {
  interface Window {
    __ZEL_HOST__?: HostGlobal;
    webkit?: WebkitGlobal;
    zelReplyPipe?: ReplyPipe;
    zelFinishBeforeClose?: () => Promise<void>;
    webkitAudioContext?: typeof AudioContext;
    __audioHarness?: AudioHarnessApi;
    __view?: HarnessApi;
    __pipelineHarness?: PipelineHarnessApi;
  }
}

export {};
