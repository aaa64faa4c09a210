import { RecordingOwners } from "./recordingOwners";

// The page's one recording session: the owner of every recording started here (the running one
// and those still finishing). Hooks reach it through `useRecordingSession`, plain code through
// `getRecordingSession`.
export interface RecordingSession {
  owners: RecordingOwners;
}

export function createRecordingSession(): RecordingSession {
  return { owners: new RecordingOwners() };
}

let session: RecordingSession | null = null;

export function getRecordingSession(): RecordingSession {
  session ??= createRecordingSession();
  return session;
}

export function useRecordingSession(): RecordingSession {
  return getRecordingSession();
}
