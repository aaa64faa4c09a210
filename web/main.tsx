import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import "./shell/shell.css";
import "./stores";
import "./stores/panelLayoutStore";
import { startFeedbackModule } from "./analytics/feedbackRuntime";
import { AnalyticsIdentity } from "./analytics/AnalyticsIdentity";
import { analyticsInit } from "./analytics/telemetry";
import { App } from "./shell/App";

performance.mark("vokt: main module runs");
startFeedbackModule();
analyticsInit();

// The test build's page carries handles for its real-window tests; other builds drop this branch.
if (import.meta.env.MODE === "e2e") void import("./e2e/testHooks");

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AnalyticsIdentity>
      <App />
    </AnalyticsIdentity>
  </StrictMode>,
);
performance.mark("vokt: first render queued");
