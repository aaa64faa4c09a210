// Surroundings of the home view's cloud actions in unit tests: the cloud kit, a shown library
// recording and a way to hold a promise until the test lets it go.
import { recordingRow } from "../../../native/recordingRow.testutil";
import type { Recording } from "../../../stores/types";
import { useAppStore } from "../../../stores/useAppStore";
import { useTranscriptionStore } from "../../../stores/useTranscriptionStore";
import { resetHomeView } from "../homeViewStore";

export const recording = (id: number, extra: Partial<Recording> = {}): Recording =>
  recordingRow({
    id,
    filename: `m${id}.wav`,
    file_path: `/data/recordings/m${id}.wav`,
    created_at: "2026-12-17T08:00:00Z",
    ...extra,
  });

// Shows a recording as the library opens it, with some transcript.
export function show(row: Recording, fromHistory = true): void {
  useAppStore.getState().setActiveJob(row, fromHistory);
  useAppStore.getState().setSession(row.file_path, String(row.id));
  useTranscriptionStore.getState().setSegments([
    { id: 1, start_time: 0, end_time: 2, text: "hej alla", speaker: "DU", timestamp: 0 },
    { id: 2, start_time: 2, end_time: 4, text: "hej hej", speaker: "MÖTET", timestamp: 0 },
  ]);
  resetHomeView();
}

export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
