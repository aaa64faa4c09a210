import { describe, expect, it } from "vitest";
import { DiarizationTurnTracker } from "./diarizationTurns";
import { LiveTimeline } from "./liveTimeline";

const start = (speaker: unknown, timestamp: unknown) => ({
  type: "diarization_speaker_start",
  data: { speaker, timestamp },
});
const end = (speaker: unknown, timestamp: unknown) => ({
  type: "diarization_speaker_end",
  data: { speaker, timestamp },
});

describe("DiarizationTurnTracker", () => {
  it("places a turn after the 12 frames that came before the socket opened", () => {
    const timeline = new LiveTimeline();
    for (let i = 0; i < 12; i++) timeline.onFrame(0.1);
    const offset = timeline.socketOpened();
    const t = new DiarizationTurnTracker();
    expect(t.onEvent(start("A", 1.0), 0, offset)).toBe(false);
    expect(t.onEvent(end("A", 4.0), 0, offset)).toBe(true);
    const [turn] = t.getTurns();
    expect(turn!.speaker).toBe("MÖTET 1");
    expect(turn!.start).toBeCloseTo(2.2, 10);
    expect(turn!.end).toBeCloseTo(5.2, 10);
    expect(turn!.channel).toBe("right");
  });

  it("hands out labels in order of first appearance, and anew on a later socket", () => {
    const t = new DiarizationTurnTracker();
    for (const s of ["B", "A", "B"]) t.onEvent(start(s, 1), 0, 0);
    expect([t.labelFor("0:B"), t.labelFor("0:A")]).toEqual(["MÖTET 1", "MÖTET 2"]);
    t.onEvent(start("A", 0.5), 1, 30);
    t.onEvent(end("A", 2), 1, 30);
    expect(t.getTurns()).toEqual([{ start: 30.5, end: 32, speaker: "MÖTET 3", channel: "right" }]);
  });

  it("adds the recording time of the first frame to every turn", () => {
    const timeline = new LiveTimeline();
    const t = new DiarizationTurnTracker();
    t.setTimeBase(timeline.onFrame(7.35)!);
    expect(timeline.onFrame(7.45)).toBeNull();
    t.onEvent(start("A", 1), 0, timeline.socketOpened());
    t.onEvent(end("A", 2), 0, timeline.offset);
    const [turn] = t.getTurns();
    expect(turn!.start).toBeCloseTo(7.25 + 0.2 + 1, 10);
    expect(turn!.end).toBeCloseTo(7.25 + 0.2 + 2, 10);
    expect(new LiveTimeline().onFrame(0.04)).toBe(0);
  });

  it.each([
    ["an end without a start", [end("A", 3)]],
    ["an end at its start", [start("A", 3), end("A", 3)]],
    ["an end before its start", [start("A", 3), end("A", 2)]],
    ["a text timestamp", [start("A", "1"), end("A", "2")]],
    ["an infinite timestamp", [start("A", 1), end("A", Number.POSITIVE_INFINITY)]],
    ["a numeric speaker", [start(1, 1), end(1, 2)]],
    ["another type", [start("A", 1), { type: "diarization_speaker_stop", data: { speaker: "A", timestamp: 2 } }]],
    ["no data", [null, "text", { type: "diarization_speaker_end" }]],
  ])("adds no turn for %s", (_name, messages) => {
    const t = new DiarizationTurnTracker();
    for (const m of messages) expect(t.onEvent(m, 0, 0)).toBe(false);
    expect(t.getTurns()).toEqual([]);
  });

  it("lets a second start replace the first", () => {
    const t = new DiarizationTurnTracker();
    t.onEvent(start("A", 1), 0, 0);
    t.onEvent(start("A", 2), 0, 0);
    t.onEvent(end("A", 3), 0, 0);
    expect(t.getTurns().map((x) => [x.start, x.end])).toEqual([[2, 3]]);
  });
});

describe("LiveTimeline", () => {
  it("counts frames and rounds the elapsed seconds", () => {
    const timeline = new LiveTimeline();
    for (let i = 0; i < 26; i++) timeline.onFrame(1);
    expect(timeline.elapsedSec).toBe(3);
    expect(timeline.socketOpened()).toBeCloseTo(2.6, 10);
  });
});
