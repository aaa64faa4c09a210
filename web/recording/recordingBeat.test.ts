import { afterEach, describe, expect, it } from "vitest";
import { setRecordingBeat, useRecordingBeat } from "./recordingBeat";

afterEach(() => setRecordingBeat(null));

describe("the recording's beat", () => {
  it("steps once a second and rests when the recording ends", () => {
    const changes: boolean[] = [];
    const off = useRecordingBeat.subscribe((s) => changes.push(s.odd));
    // The timer ticks twice a second: the same second twice changes nothing.
    for (const seconds of [0, 0, 1, 1, 2, 2, 3]) setRecordingBeat(seconds);
    setRecordingBeat(null);
    off();
    expect(changes).toEqual([true, false, true, false]);
  });
});
