// A full disk during a recording stops it as the button would and says what was kept; a failed
// save ends the finishing at once; a late failure of an earlier session leaves the running one.
import { describe, expect, it, vi } from "vitest";
import { FAILED_TEXTS, handleRecordingFailed, type RecordingFailedDeps } from "./recordingFailed";

const reason = "Disken är full, så inspelningen kunde inte skrivas längre.";

function deps(over: Partial<RecordingFailedDeps> = {}) {
  const log: string[] = [];
  const d: RecordingFailedDeps = {
    isRecording: () => true,
    runningSessionKey: () => "1700000000000000",
    stop: vi.fn(async () => void log.push("stop")),
    endProcessing: vi.fn(() => void log.push("end processing")),
    notify: (title, description) => void log.push(`${title} | ${description}`),
    ...over,
  };
  return { d, log };
}

describe("a recording the native side could not go on with", () => {
  it.each([
    ["the running session", "1700000000000000", () => "1700000000000000"],
    ["a session whose key the page does not know yet", "1700000000000000", () => null],
  ])("writing, %s: told, then stopped as the button stops it", async (_, key, running) => {
    const { d, log } = deps({ runningSessionKey: running });
    await handleRecordingFailed({ session_key: key, stage: "writing", reason }, d);
    expect(log).toEqual([`${reason} | ${FAILED_TEXTS.writingStopped}`, "stop"]);
    expect(d.endProcessing).not.toHaveBeenCalled();
  });

  it.each([
    ["no recording runs", { isRecording: () => false }],
    ["another session runs", { runningSessionKey: () => "1700000000999999" }],
  ])("writing while %s: nothing is stopped or told", async (_, over) => {
    const { d, log } = deps(over);
    await handleRecordingFailed({ session_key: "1700000000000000", stage: "writing", reason }, d);
    expect(log).toEqual([]);
  });

  it("saving: the finishing ends at once and the notice says the audio is kept; a newer recording keeps its state", async () => {
    const stopped = deps({ isRecording: () => false });
    await handleRecordingFailed({ session_key: "1", stage: "saving", reason }, stopped.d);
    expect(stopped.log).toEqual(["end processing", `${reason} | ${FAILED_TEXTS.savingKept}`]);
    expect(stopped.d.stop).not.toHaveBeenCalled();

    const newer = deps();
    await handleRecordingFailed({ session_key: "1", stage: "saving", reason }, newer.d);
    expect(newer.log).toEqual([`${reason} | ${FAILED_TEXTS.savingKept}`]);
  });
});
