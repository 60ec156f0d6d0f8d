// The editor's timing library: one import for its callers.
export * from "./words";
export * from "./constants";
export * from "./align";
export * from "./retime";
export * from "./normalize";
export * from "./flags";
export * from "./origins";
export * from "./formats";
export * from "./channels";
