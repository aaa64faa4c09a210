import { create } from "zustand";

// What the home view's actions still do for each meeting, by recording id (a meeting without a
// row yet under "live"): minutes being made, a re-transcription, an identification of its
// speakers. The view shows the flags of the meeting on screen, so a meeting opened meanwhile
// shows its own minutes and actions; a delete is refused while any of them runs.
export type MeetingTask = "minutes" | "retranscribe" | "identify";

interface MeetingWorkState {
  // `${recording id or "live"}:${task}` -> how many runs are under way.
  running: Record<string, number>;
}

export const useMeetingWorkStore = create<MeetingWorkState>()(() => ({ running: {} }));

const slot = (recordingId: number | null, task: MeetingTask) => `${recordingId ?? "live"}:${task}`;

function add(key: string, delta: number): void {
  const running = { ...useMeetingWorkStore.getState().running };
  const count = (running[key] ?? 0) + delta;
  if (count > 0) running[key] = count;
  else delete running[key];
  useMeetingWorkStore.setState({ running });
}

// A run of the task for the meeting begins; the returned function ends it (once).
export function beginMeetingTask(recordingId: number | null, task: MeetingTask): () => void {
  const key = slot(recordingId, task);
  add(key, 1);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    add(key, -1);
  };
}

export const isMeetingTaskRunning = (
  running: Record<string, number>,
  recordingId: number | null,
  task: MeetingTask,
): boolean => (running[slot(recordingId, task)] ?? 0) > 0;

// The home view's flag of a task for the meeting it shows.
export const useMeetingTaskRunning = (recordingId: number | null, task: MeetingTask): boolean =>
  useMeetingWorkStore((s) => isMeetingTaskRunning(s.running, recordingId, task));

// Any task of the meeting runs.
export function meetingHasWork(recordingId: number): boolean {
  const prefix = `${recordingId}:`;
  return Object.keys(useMeetingWorkStore.getState().running).some((key) => key.startsWith(prefix));
}
