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

startFeedbackModule();
analyticsInit();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AnalyticsIdentity>
      <App />
    </AnalyticsIdentity>
  </StrictMode>,
);
