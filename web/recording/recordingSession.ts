// The page's one recording session: the owners of its recordings (the running one, its
// generation as the recording token, its own segment list) and where an owner's list is shown,
// the cloud chunk queue that works under them, the bar's last elapsed time and the finishing of
// stopped recordings, which a cancel ends. Hooks reach it through `useRecordingSession()` /
// `getRecordingSession()`; tests make their own with the factory.
import { captureEvent } from "../analytics/telemetry";
import { pageStorage } from "../stores/safeStorage";
import { appVersion } from "../stores/constants";
import { useAppStore } from "../stores/useAppStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { makeRunId, RecordingMarker } from "./recordingMarker";
import { ownerIsShown, RecordingOwners, type RecordingOwner } from "./recordingOwners";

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
  // The store's live list takes the owner's list when that recording is the one shown.
  showOwnerSegments(owner: RecordingOwner): void;
  // A signal for the finishing of one stopped recording; a cancel aborts every such signal.
  beginFinishing(): AbortSignal;
  endFinishing(signal: AbortSignal): void;
  cancelFinishing(): void;
}

const idleChunks: ChunkQueueView = { waitFor: () => Promise.resolve(), isBusy: () => false };

const shownRecordingId = (): number | null => {
  const id = useAppStore.getState().currentSessionId;
  if (id === null) return null;
  const n = Number.parseInt(id, 10);
  return Number.isFinite(n) ? n : null;
};

export function createRecordingSession(): RecordingSession {
  const owners = new RecordingOwners();
  const finishing = new Map<AbortSignal, AbortController>();
  return {
    owners,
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
    showOwnerSegments: (owner) => {
      if (!ownerIsShown(owners, owner, shownRecordingId())) return;
      useTranscriptionStore.getState().setSegments(owner.segments);
    },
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
