import { describe, expect, it } from "vitest";
import { LevelHistogram } from "./levelHistogram";

describe("LevelHistogram", () => {
  it.each([
    [1e-6, 0],
    [0, 0],
    [1e-5, 20],
    [0.01, 80],
    [0.5, 113],
    [1, 119],
    [7, 119],
  ])("puts %s in bin %s", (value, bin) => {
    const h = new LevelHistogram();
    h.add(value);
    expect(h.bins[bin]).toBe(1);
    expect(h.bins.reduce((a, b) => a + b, 0)).toBe(1);
  });

  it("ignores values that are not finite or negative", () => {
    const h = new LevelHistogram();
    for (const v of [Number.NaN, Number.POSITIVE_INFINITY, -0.1]) h.add(v);
    expect(h.count).toBe(0);
    expect(h.max).toBe(0);
    expect(h.quantile(0.5)).toBe(0);
  });

  it("gives the upper edge of the bin, capped at the largest value", () => {
    const h = new LevelHistogram();
    for (const v of [0.01, 0.01, 0.5]) h.add(v);
    expect(h.quantile(0.5)).toBeCloseTo(10 ** -1.95, 10);
    expect(h.quantile(0.5)).toBeCloseTo(0.01122, 5);
    expect(h.quantile(1)).toBe(0.5);
    expect(h.quantile(0)).toBeCloseTo(10 ** -1.95, 10);
    expect(h.count).toBe(3);
    expect(h.max).toBe(0.5);
  });
});
