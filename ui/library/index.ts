// The library's public names: file kinds, the readiness gate and its helpers, the browser sample,
// the pipeline progress description, intake and the drop zone.
export * from "./fileKinds";
export * from "./readiness";
export * from "./browserSample";
export * from "./progress";
export { ProofreaderGate, readinessPercent, type GateState, type GateHost } from "./gate";
export { importWithSubtitles, openWithZelData, audioLocationFromPath } from "./importFiles";
