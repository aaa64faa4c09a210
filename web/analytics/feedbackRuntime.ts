// The feedback prompts wired to the running interface: the run's context, the recording count,
// the analytics service, and the start-up work of the module.
import { callNative } from "../native/commands";
import { pageStorage } from "../stores/safeStorage";
import { storageKeys } from "../stores/storageKeys";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { startedPosthog } from "./client";
import { analyticsProjectKey } from "./config";
import { captureBody, captureUrl, flushFeedbackOutbox, type OutboxDeps } from "./feedbackOutbox";
import type { FeedbackContext } from "./feedbackPolicy";
import { hadErrorThisSession } from "./feedbackSession";

function readFirstLaunch(): boolean {
  try {
    return pageStorage()?.getItem(storageKeys.firstRunDone) == null;
  } catch {
    return true;
  }
}

// The run's context and start-up work of one page (a test makes a fresh one). Whether this is the
// first launch is read when it is made, on the page before the start gate sets the marker.
export function createFeedbackRuntime(): { context(): FeedbackContext; start(): void } {
  const firstLaunch = readFirstLaunch();
  let started = false;
  return {
    context: () => ({
      firstLaunch,
      errorThisSession: hadErrorThisSession(),
      busy: useAppStore.getState().isRecording || useTranscriptionStore.getState().isProcessing,
    }),
    start() {
      if (started) return;
      started = true;
      try {
        pageStorage()?.setItem(storageKeys.lastOpenedAt, new Date().toISOString());
      } catch {
        // unavailable storage ignores writes
      }
      flushFeedback();
      window.addEventListener("online", flushFeedback);
    },
  };
}

const pageRuntime = createFeedbackRuntime();

export const feedbackContext = (): FeedbackContext => pageRuntime.context();

interface RecordingRow {
  has_segments?: boolean;
}

// Recordings with a local transcript; a cloud transcript alone does not count.
export async function countTranscribedRecordings(): Promise<number> {
  try {
    const rows: RecordingRow[] = await callNative("get_recordings");
    return Array.isArray(rows) ? rows.filter((row) => row?.has_segments === true).length : 0;
  } catch {
    return 0;
  }
}

function distinctId(): string | null {
  if (!analyticsProjectKey) return null;
  try {
    const id = startedPosthog()?.get_distinct_id?.();
    return typeof id === "string" && id !== "" ? id : null;
  } catch {
    return null;
  }
}

export const outboxDeps: OutboxDeps = {
  distinctId,
  signedIn: () => useAuthStore.getState().isSignedIn,
  now: () => Date.now(),
  send: (answer) =>
    fetch(captureUrl(), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: captureBody(answer),
      keepalive: true,
    }),
};

export function flushFeedback(): void {
  flushFeedbackOutbox(outboxDeps).catch((error: unknown) => console.warn("Feedback:", error));
}

// Runs when the interface module loads.
export const startFeedbackModule = (): void => pageRuntime.start();
