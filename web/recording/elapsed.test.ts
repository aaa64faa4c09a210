import { describe, expect, it } from "vitest";
import { elapsedSeconds, formatElapsed, levelFill } from "./elapsed";

describe("formatElapsed", () => {
  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [3725, "01:02:05"],
    [36_000, "10:00:00"],
    [360_000, "100:00:00"],
    [12.9, "00:00:12"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("elapsedSeconds", () => {
  it("counts whole seconds since the start", () => {
    expect(elapsedSeconds(1_000, 1_999)).toBe(0);
    expect(elapsedSeconds(1_000, 3_726_000)).toBe(3725);
    expect(elapsedSeconds(5_000, 1_000)).toBe(0);
  });
});

describe("levelFill", () => {
  it.each([
    [0.1, true, 50],
    [0.2, true, 100],
    [0.9, true, 100],
    [0.01, true, 5],
    [0, true, 0],
    [Number.NaN, true, 0],
    [0.1, false, 0],
  ])("level %s while recording=%s fills %s %%", (level, recording, percent) => {
    expect(levelFill(level, recording)).toBeCloseTo(percent, 10);
  });
});
