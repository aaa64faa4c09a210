import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startKeepAlive } from "./sessionKeepAlive";

describe("session keep-alive timing", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it("refreshes at once, every 30 minutes, and on focus only after a quiet minute", async () => {
    const refresh = vi.fn();
    const keepAlive = startKeepAlive(refresh);
    expect(refresh).toHaveBeenCalledTimes(1);
    keepAlive.onFocus(true);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    keepAlive.onFocus(false);
    expect(refresh).toHaveBeenCalledTimes(1);
    keepAlive.onFocus(true);
    expect(refresh).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(30 * 60_000 - 60_000);
    expect(refresh).toHaveBeenCalledTimes(3);
    // twice within a minute after the periodic refresh: nothing extra
    await vi.advanceTimersByTimeAsync(20_000);
    keepAlive.onFocus(true);
    await vi.advanceTimersByTimeAsync(30_000);
    keepAlive.onFocus(true);
    expect(refresh).toHaveBeenCalledTimes(3);
    keepAlive.stop();
    await vi.advanceTimersByTimeAsync(2 * 30 * 60_000);
    expect(refresh).toHaveBeenCalledTimes(3);
  });
});
