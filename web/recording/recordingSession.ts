// The page's one recording session: the owners of the recordings (the running one, its
// generation as the recording token, its own segment list) and where an owner's list is shown.
// Hooks reach it through `useRecordingSession()` / `getRecordingSession()`; tests make their own
// with the factory. (The recording bar's start and stop and the chunk streaming join it here.)
import { useAppStore } from "../stores/useAppStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { ownerIsShown, RecordingOwners, type RecordingOwner } from "./recordingOwners";

export interface RecordingSession {
  readonly owners: RecordingOwners;
  // The store's live list takes the owner's list when that recording is the one shown.
  showOwnerSegments(owner: RecordingOwner): void;
}

const shownRecordingId = (): number | null => {
  const id = useAppStore.getState().currentSessionId;
  if (id === null) return null;
  const n = Number.parseInt(id, 10);
  return Number.isFinite(n) ? n : null;
};

export function createRecordingSession(): RecordingSession {
  const owners = new RecordingOwners();
  return {
    owners,
    showOwnerSegments: (owner) => {
      if (!ownerIsShown(owners, owner, shownRecordingId())) return;
      useTranscriptionStore.getState().setSegments(owner.segments);
    },
  };
}

let pageSession: RecordingSession | null = null;

export function getRecordingSession(): RecordingSession {
  pageSession ??= createRecordingSession();
  return pageSession;
}

export function useRecordingSession(): RecordingSession {
  return getRecordingSession();
}
