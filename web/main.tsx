import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { toast } from "sonner";
import "./styles/index.css";
import "./shell/shell.css";
import "./stores";
import "./stores/panelLayoutStore";
import { startFeedbackModule } from "./analytics/feedbackRuntime";
import { AnalyticsIdentity } from "./analytics/AnalyticsIdentity";
import { cleanConsole, cleanNotices } from "./analytics/cleanOutgoing";
import { analyticsInit } from "./analytics/telemetry";
import { startScreenLog } from "./e2e/screenLog";
import { afterFirstPaint } from "./lib/afterFirstPaint";
import { App } from "./shell/App";
import { startPageGate } from "./shell/gate/AppGuard";

performance.mark("vokt: main module runs");
// Before anything can raise a notice or write a line: neither carries a secret of the page.
cleanNotices(toast);
cleanConsole();
startFeedbackModule();
analyticsInit();

// The test build's page carries handles for its real-window tests; other builds drop this branch.
if (import.meta.env.MODE === "e2e") {
  startScreenLog();
  void import("./e2e/interfaceShown");
  afterFirstPaint(() => void import("./e2e/testHooks"));
}

// The start gate's configuration call leaves first, and the first render and its effects run
// at once, in this task: the interface can open as soon as the answer is in.
startPageGate();
const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
    <StrictMode>
      <AnalyticsIdentity>
        <App />
      </AnalyticsIdentity>
    </StrictMode>,
  ),
);
performance.mark("vokt: first render done");
