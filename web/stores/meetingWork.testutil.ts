import { useMeetingWorkStore } from "./meetingWork";

// The meeting tasks under way, as "<recording id or live>:<task>".
export const runningTasks = (): string[] => Object.keys(useMeetingWorkStore.getState().running).sort();
