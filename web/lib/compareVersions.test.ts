import { describe, expect, it } from "vitest";
import { compareVersions } from "./compareVersions";

describe("compareVersions", () => {
  it.each([
    ["0.12.7", "0.12.6", 1],
    ["0.12", "0.12.6", -1],
    ["0.12.6.0", "0.12.6", 0],
    ["0.12.6", "0.12.6", 0],
    ["1.0", "0.99.99", 1],
    ["0.9", "0.10", -1],
    ["0.12.10", "0.12.9", 1],
    // a part that is not a number is skipped, the next position decides
    ["0.x.7", "0.12.6", 1],
    ["0.12.beta", "0.12.6", 0],
    ["abc", "0.0.1", -1],
    ["", "0", 0],
  ] as const)("%s against %s gives %d", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});
