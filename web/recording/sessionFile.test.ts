import { describe, expect, it } from "vitest";
import { sessionFileMatches, sessionFileStartMs } from "./sessionFile";

describe("sessionFileStartMs", () => {
  it.each([
    ["/data/recordings/session_1700000000123456.wav", 1_700_000_000_123.456],
    ["session_1700000000.wav", 1_700_000],
    ["C:\\data\\session_17000000001234567.wav", 17_000_000_001_234.57],
    ["/tmp/session_12345678901.wav", 12_345_678.901],
  ])("reads %s", (path, ms) => {
    expect(sessionFileStartMs(path)).toBeCloseTo(ms, 2);
  });

  it.each([
    "/data/session_170000000.wav",
    "/data/session_170000000012345678.wav",
    "/data/xsession_1700000000123456.wav",
    "/data/my-session_1700000000123456.wav",
    "/data/session_1700000000123456.wav.bak",
    "/data/session_17000000001234a6.wav",
    "/data/session_1700000000123456.WAV",
    "",
  ])("refuses %s", (path) => {
    expect(sessionFileStartMs(path)).toBeNull();
  });

  it("refuses what is not a text", () => {
    expect(sessionFileStartMs(null)).toBeNull();
    expect(sessionFileStartMs(undefined)).toBeNull();
  });
});

describe("sessionFileMatches", () => {
  const startedAt = 1_700_000_000_000;
  const fileAt = (ms: number) => `/rec/session_${Math.round(ms * 1000)}.wav`;

  it.each([
    [-99, true],
    [-2_000, true],
    [2_000, true],
    [2_000.001, false],
    [-2_500, false],
    [2_500, false],
  ])("a file %s ms from the start matches: %s", (offset, matches) => {
    expect(sessionFileMatches(fileAt(startedAt + offset), startedAt)).toBe(matches);
  });

  it("keeps the fraction of a millisecond in the comparison", () => {
    expect(sessionFileMatches(`/rec/session_${(startedAt + 2_000) * 1000 + 1}.wav`, startedAt)).toBe(false);
    expect(sessionFileMatches(`/rec/session_${(startedAt + 2_000) * 1000}.wav`, startedAt)).toBe(true);
  });
});
