import { describe, expect, it } from "vitest";
import { CancelGeneration } from "./cancelGeneration";

describe("cancelGeneration", () => {
  it("drops older generations after a cancel that returned a new one", () => {
    const f = new CancelGeneration();
    expect(f.accept(6)).toBe(true);
    f.beginCancel();
    expect(f.accept(6)).toBe(false);
    expect(f.accept(undefined)).toBe(false);
    f.finishCancel(7);
    expect([f.accept(6), f.accept(7), f.accept(8), f.accept(undefined)]).toEqual([false, true, true, true]);
  });

  it("after a failed cancel drops everything up to the highest generation seen", () => {
    const f = new CancelGeneration();
    for (const g of [3, 5, 4]) f.accept(g);
    f.beginCancel();
    f.finishCancel(undefined);
    expect([f.accept(5), f.accept(0), f.accept(6), f.accept(null)]).toEqual([false, false, true, true]);
  });

  it("never lowers the accepted generation", () => {
    const f = new CancelGeneration();
    f.beginCancel();
    f.finishCancel(9);
    f.beginCancel();
    f.finishCancel(2);
    expect([f.accept(8), f.accept(9)]).toEqual([false, true]);
  });

  it("accepts chunks without a numeric generation when no cancel runs", () => {
    const f = new CancelGeneration();
    expect([f.accept(undefined), f.accept("7"), f.accept(Number.NaN), f.accept(0)]).toEqual([true, true, true, true]);
  });
});
