import { describe, expect, it } from "vitest";

import { recordingDate, recordingLength } from "./recordingColumns";

describe("the recordings table's cells", () => {
  it.each([
    [new Date(2025, 2, 3, 14, 5).toISOString(), "3 mars 2025, 14:05"],
    [new Date(2024, 11, 24, 9, 0, 59).toISOString(), "24 december 2024, 09:00"],
    [new Date(2026, 4, 1, 0, 0).toISOString(), "1 maj 2026, 00:00"],
    ["inte ett datum", "inte ett datum"],
  ])("Datum of %s", (createdAt, text) => {
    expect(recordingDate(createdAt)).toBe(text);
  });

  it.each([
    [3_725.9, "01:02:05"],
    [0, "00:00:00"],
    [59.99, "00:00:59"],
    [25 * 3600 + 61, "25:01:01"],
    [100 * 3600, "100:00:00"],
    [Number.NaN, "00:00:00"],
    [-5, "00:00:00"],
  ])("Längd of %d s", (seconds, text) => {
    expect(recordingLength(seconds)).toBe(text);
  });
});
