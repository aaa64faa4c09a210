// The page's recording marker, and the marker as it stood when the page loaded (read once,
// before the first render, for the recovery call).
import { whenAnalyticsLoaded } from "../analytics/telemetry";
import { appVersion } from "../stores/constants";
import { makeRunId, RecordingMarker, type Marker, type MarkerStorage } from "./recordingMarker";
import { pageCapture } from "./pageCapture";

export const runId = makeRunId(Date.now(), Math.random);

// Local storage that may be missing or throw on access counts as storage that fails.
const pageStorage: MarkerStorage = {
  getItem: (key) => globalThis.localStorage.getItem(key),
  setItem: (key, value) => globalThis.localStorage.setItem(key, value),
  removeItem: (key) => globalThis.localStorage.removeItem(key),
};

export const recordingMarker = new RecordingMarker({
  storage: pageStorage,
  now: () => Date.now(),
  capture: pageCapture,
  version: appVersion,
  runId,
});

export const leftoverMarker: Marker | null = recordingMarker.current();

// A marker left by a recording that never finished is reported once analytics has loaded. A
// recording of this page started meanwhile has reported it already, and its own marker stays.
whenAnalyticsLoaded(() => {
  if (recordingMarker.current()?.run_id !== runId) recordingMarker.reportLeftover();
});
