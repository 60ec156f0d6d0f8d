// Mounts the interface into #root, replacing the splash's first frame that index.html drew. The
// style sheet is this module's: its import waits for the sheet, so nothing shows unstyled.
import "./index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installCloudSync } from "../settings/cloudSync";
import { installBeforeClose } from "../lib/beforeClose";

installCloudSync();
installBeforeClose();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
