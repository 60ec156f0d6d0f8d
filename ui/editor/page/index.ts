// The proofreader page and what panels mounted into it use.
export { TranscriptPage } from "./TranscriptPage";
export * from "./ProofreaderContext";
export type * from "./types";
