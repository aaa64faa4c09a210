import { describe, expect, it } from "vitest";
import { CancelGeneration } from "./cancelGeneration";
import { cancelProcessing, type CancelSteps } from "./cancelProcessing";
import { held, settle } from "./fakeClock.testutil";

function steps(cancelAnswer: Promise<unknown>, stopAnswer: Promise<unknown> = Promise.resolve(null)) {
  const calls: string[] = [];
  const filter = new CancelGeneration();
  filter.accept(5);
  const s: CancelSteps = {
    markerCancelled: () => calls.push("marker"),
    clearMinutesRequest: () => calls.push("minutes flag"),
    resetUpload: () => calls.push("upload idle"),
    cancelCloudStreaming: () => calls.push("cloud cancelled"),
    setProcessing: (v) => calls.push(`processing ${v}`),
    filter,
    cancelTranscription: () => {
      calls.push("cancel_transcription");
      return cancelAnswer;
    },
    stopRecording: () => {
      calls.push("stop_recording");
      return stopAnswer;
    },
    log: (message) => calls.push(`log ${message}`),
  };
  return { s, calls, filter };
}

describe("cancelProcessing", () => {
  it("runs the seven steps in order and drops text that arrives meanwhile", async () => {
    const answer = held<unknown>();
    const t = steps(answer.promise);
    const done = cancelProcessing(t.s);
    await settle();
    expect(t.calls).toEqual([
      "marker",
      "minutes flag",
      "upload idle",
      "cloud cancelled",
      "processing false",
      "cancel_transcription",
    ]);
    expect([t.filter.accept(5), t.filter.accept(9), t.filter.accept(undefined)]).toEqual([false, false, false]);
    answer.resolve(7);
    await done;
    expect(t.calls.slice(-1)).toEqual(["stop_recording"]);
    expect([t.filter.accept(6), t.filter.accept(7), t.filter.accept(8)]).toEqual([false, true, true]);
  });

  it("runs without the minutes flag", async () => {
    const t = steps(Promise.resolve(2));
    delete t.s.clearMinutesRequest;
    await cancelProcessing(t.s);
    expect(t.calls).not.toContain("minutes flag");
  });

  it("releases the filter and still stops when the cancel fails", async () => {
    const t = steps(Promise.reject(new Error("no process")), Promise.reject(new Error("not recording")));
    await cancelProcessing(t.s);
    expect(t.calls.slice(-3)).toEqual([
      "log Failed to kill transcription process:",
      "stop_recording",
      "log Failed to stop backend recording:",
    ]);
    expect([t.filter.accept(5), t.filter.accept(6)]).toEqual([false, true]);
  });
});
