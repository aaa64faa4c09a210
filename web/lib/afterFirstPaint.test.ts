import { afterEach, describe, expect, it, vi } from "vitest";
import { afterFirstPaint } from "./afterFirstPaint";

describe("work after the first paint", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("waits for two frames and then runs once, also when the time limit passes later", () => {
    vi.useFakeTimers();
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: () => void) => frames.push(callback));
    const work = vi.fn();
    afterFirstPaint(work, 1_000);
    frames.shift()!();
    expect(work).not.toHaveBeenCalled();
    frames.shift()!();
    vi.runAllTimers();
    expect(work).toHaveBeenCalledOnce();
  });

  it("a page that paints no frame runs the work after the time limit", () => {
    vi.useFakeTimers();
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const work = vi.fn();
    afterFirstPaint(work, 1_000);
    vi.advanceTimersByTime(999);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledOnce();
    vi.runAllTimers();
    expect(work).toHaveBeenCalledOnce();
  });
});
