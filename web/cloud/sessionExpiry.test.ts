import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watchSessionExpiry } from "./sessionExpiry";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe("session expiry", () => {
  it("checks the token just after the expiry, and again later when a refresh moved it", async () => {
    let expiresAt: number | null = 1_000_000 + 60; // seconds
    const checks: number[] = [];
    const stop = watchSessionExpiry({ expiresAt: () => expiresAt, checkToken: () => void checks.push(Date.now()) });
    await vi.advanceTimersByTimeAsync(30_000);
    expiresAt = 1_000_000 + 120;
    await vi.advanceTimersByTimeAsync(30_001);
    expect(checks).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checks).toEqual([1_000_120_001]);
    stop();
  });

  it("checks at once for a passed expiry, never without one, and not after stop", async () => {
    const checks: string[] = [];
    watchSessionExpiry({ expiresAt: () => 999_999, checkToken: () => void checks.push("passed") });
    watchSessionExpiry({ expiresAt: () => null, checkToken: () => void checks.push("none") });
    const stop = watchSessionExpiry({ expiresAt: () => 1_000_010, checkToken: () => void checks.push("stopped") });
    stop();
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(checks).toEqual(["passed"]);
  });

  it("waits out an expiry beyond the longest timer in steps", async () => {
    const checks: number[] = [];
    const days40 = 40 * 86_400;
    watchSessionExpiry({ expiresAt: () => 1_000_000 + days40, checkToken: () => void checks.push(Date.now()) });
    await vi.advanceTimersByTimeAsync(days40 * 1000 - 1);
    expect(checks).toEqual([]);
    await vi.advanceTimersByTimeAsync(2);
    expect(checks).toHaveLength(1);
  });
});
