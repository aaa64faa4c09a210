import type { Recording } from "../../../stores/types";
import { useAppStore } from "../../../stores/useAppStore";

// Gives the shown recording new values for some of its fields. It starts from the recording as
// the store holds it now, so a name, a merge or minutes saved meanwhile stay; nothing changes
// when another recording is shown, and where the recording was opened from is kept.
export function patchShownRecording(id: number, change: Partial<Omit<Recording, "id">>): void {
  const { activeJob, activeJobFromHistory, setActiveJob } = useAppStore.getState();
  if (activeJob?.id !== id) return;
  setActiveJob({ ...activeJob, ...change }, activeJobFromHistory);
}
