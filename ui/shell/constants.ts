// Fixed values of the interface.
export const APP_VERSION = "2.2.0";
export const DEFAULT_QUARN_BASE_URL: string =
  (import.meta.env.VITE_DEFAULT_QUARN_BASE_URL as string | undefined) || "https://quarn.app";
export const LOCAL_QUARN_URLS = ["http://localhost:3000", "http://127.0.0.1:3000"];
