// The recording road's analytics and log lines, as the page sends and writes them.
import { captureEvent, type TelemetryProperties } from "../analytics/telemetry";
import type { Capture, Log } from "./clock";

export const pageCapture: Capture = (event, properties) => captureEvent(event, properties as TelemetryProperties);

export const pageLog: Log = (message, ...details) => console.warn(message, ...details);
