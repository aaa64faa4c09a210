// The beat of what pulses while a recording runs (the bar's status word, the mode chip, the red
// dots): one step a second, taken from the bar's timer. A stepped pulse is drawn twice in two
// seconds; an endless CSS animation makes the web view paint every frame for the whole
// recording.
import { create } from "zustand";

export const useRecordingBeat = create<{ odd: boolean }>(() => ({ odd: false }));

// The beat at this many elapsed seconds; null once the recording ended.
export function setRecordingBeat(elapsedSeconds: number | null): void {
  const odd = elapsedSeconds !== null && elapsedSeconds % 2 === 1;
  if (useRecordingBeat.getState().odd !== odd) useRecordingBeat.setState({ odd });
}

// Classes of a word or chip that pulses: dimmed on every other second. Without motion (the
// user's setting) it stays still.
export function pulseClass(odd: boolean): string | false {
  return odd && "motion-safe:opacity-50";
}
