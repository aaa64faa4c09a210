// The page's one recording session: the owners of its recordings, the cloud chunk queue that
// works under them, the bar's last elapsed time and the finishing of stopped recordings, which a
// cancel ends.
import { captureEvent } from "../analytics/telemetry";
import { pageStorage } from "../stores/safeStorage";
import { appVersion } from "../stores/constants";
import { makeRunId, RecordingMarker } from "./recordingMarker";
import { RecordingOwners, type RecordingOwner } from "./recordingOwners";

export interface ChunkQueueView {
  // Resolves once the owner's chunks are answered or the limit has passed.
  waitFor(owner: RecordingOwner, limitMs?: number): Promise<void>;
  isBusy(owner?: RecordingOwner): boolean;
}

export interface RecordingSession {
  readonly owners: RecordingOwners;
  readonly marker: Pick<RecordingMarker, "saved" | "discarded">;
  chunks: ChunkQueueView;
  // The recording bar's elapsed seconds when the last recording stopped.
  lastElapsedSeconds: number;
  // A signal for the finishing of one stopped recording; a cancel aborts every such signal.
  beginFinishing(): AbortSignal;
  endFinishing(signal: AbortSignal): void;
  cancelFinishing(): void;
}

const idleChunks: ChunkQueueView = { waitFor: () => Promise.resolve(), isBusy: () => false };

export function createRecordingSession(): RecordingSession {
  const finishing = new Map<AbortSignal, AbortController>();
  return {
    owners: new RecordingOwners(),
    marker: new RecordingMarker({
      storage: {
        getItem: (key) => pageStorage()?.getItem(key) ?? null,
        setItem: (key, value) => pageStorage()?.setItem(key, value),
        removeItem: (key) => pageStorage()?.removeItem(key),
      },
      now: () => Date.now(),
      capture: (event, properties) => captureEvent(event, properties as never),
      version: appVersion,
      runId: makeRunId(Date.now(), Math.random),
    }),
    chunks: idleChunks,
    lastElapsedSeconds: 0,
    beginFinishing() {
      const controller = new AbortController();
      finishing.set(controller.signal, controller);
      return controller.signal;
    },
    endFinishing(signal) {
      finishing.delete(signal);
    },
    cancelFinishing() {
      for (const controller of finishing.values()) controller.abort();
      finishing.clear();
    },
  };
}

let session: RecordingSession | null = null;

export function getRecordingSession(): RecordingSession {
  session ??= createRecordingSession();
  return session;
}

export function useRecordingSession(): RecordingSession {
  return getRecordingSession();
}
