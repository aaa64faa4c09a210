// Which meeting the page shows. "Shown" has two senses, held in the app store:
// - on screen: `activeJob`, the meeting the home view renders (none while a recording runs, after
//   "Stäng" and after the shown meeting was deleted);
// - last saved or opened: `currentSessionId`, the recording the bar saved last or the library
//   opened last (cleared by a start, "Stäng" and the delete of that meeting).
// Every question "is this recording shown?" is one of the rules below, and every change of the
// shown meeting's fields goes through `patchShownRecording`.
import { takeOwner, type FlowOwner } from "../lib/flowOwner";
import type { Recording } from "./types";
import { useAppStore } from "./useAppStore";
import { useTranscriptionStore } from "./useTranscriptionStore";

const app = () => useAppStore.getState();

// The meeting on screen, by id.
export const onScreenId = (): number | null => app().activeJob?.id ?? null;

// The owner of a late change of the view for the recording `id`: it holds while that recording
// stays on screen. Null when another meeting, or none, is on screen now.
export function takeOnScreenOwner(id: number): FlowOwner<number> | null {
  const owner = takeOwner(onScreenId);
  return owner?.key === id ? owner : null;
}

// The recording saved or opened last, by id.
export function lastSessionId(): number | null {
  const id = Number.parseInt(app().currentSessionId ?? "", 10);
  return Number.isInteger(id) ? id : null;
}

// A late answer of the after-stop work may change the view: no recording runs and it is on screen.
export const isShownRecording = (id: number | null | undefined): boolean =>
  typeof id === "number" && !app().isRecording && onScreenId() === id;

// A job's result belongs to the view: a job without a recording, the meeting on screen, or with
// nothing on screen the recording saved last (its own upload after the stop).
export const isActiveRecording = (id: number | null | undefined): boolean =>
  id === null || id === undefined || (app().activeJob ? onScreenId() === id : lastSessionId() === id);

// The live view: no meeting shown in either sense (a recording runs, or none was saved or opened).
export const isNothingShown = (): boolean => onScreenId() === null && lastSessionId() === null;

// The home view holds the recording in either sense (so its delete empties the home view).
export const isShownInHome = (id: number): boolean => onScreenId() === id || lastSessionId() === id;

// Gives the meeting on screen new values for some fields, starting from the copy the store holds
// now (names, merges or minutes saved meanwhile stay) and keeping where it was opened from.
// Nothing changes when another meeting, or none, is on screen. True when it changed.
export function patchShownRecording(id: number, change: Partial<Omit<Recording, "id">>): boolean {
  const { activeJob, activeJobFromHistory, setActiveJob } = app();
  if (activeJob?.id !== id) return false;
  setActiveJob({ ...activeJob, ...change }, activeJobFromHistory);
  return true;
}

// The recording's current speaker map text: the shown copy's while it is shown, else the fallback.
export const speakerMapFor = (id: number | null | undefined, fallback: string | null): string | null =>
  isShownRecording(id) ? (app().activeJob?.speaker_map ?? null) : fallback;

// "Stäng", and the delete of the meeting the home view holds: nothing is shown in either sense,
// so no late answer brings the meeting back (its own upload finishing included).
export function closeShownRecording(): void {
  app().reset();
  app().resetToLive();
  app().setSession(null, null);
  useTranscriptionStore.getState().clearSegments();
}
