import { describe, expect, it } from "vitest";
import { FakeClock } from "./fakeClock.testutil";
import { LEVEL_SHOWN_INTERVAL_MS, LevelPacer, looksTheSame, type LevelPair } from "./levelPacer";

const pair = (mic: number, system = 0): LevelPair => ({ mic, system });

function pacer(start = pair(0)) {
  const clock = new FakeClock();
  const shown: LevelPair[] = [];
  const p = new LevelPacer(clock, start, (levels) => shown.push(levels));
  return { clock, shown, p };
}

describe("looksTheSame", () => {
  // A bar is 24 rows high and full at 0.2: a row is a level of 1/120.
  it.each([
    [pair(0), pair(0.004), true],
    [pair(0), pair(0.005), false],
    [pair(0.1), pair(0.103), true],
    [pair(0.1), pair(0.106), false],
    [pair(0.3), pair(0.9), true],
    [pair(0.2, 0.05), pair(0.2, 0.06), false],
    [pair(Number.NaN), pair(0), true],
  ])("%o and %o: %s", (a, b, same) => {
    expect(looksTheSame(a, b)).toBe(same);
  });
});

describe("LevelPacer", () => {
  it("shows a visible change at once, then at most one pair per slot, the latest", async () => {
    const { clock, shown, p } = pacer();
    p.offer(pair(0.1));
    expect(shown).toEqual([pair(0.1)]);
    await clock.advance(20);
    p.offer(pair(0.15));
    await clock.advance(20);
    p.offer(pair(0.05, 0.1));
    expect(shown).toHaveLength(1);
    await clock.advance(LEVEL_SHOWN_INTERVAL_MS);
    expect(shown).toEqual([pair(0.1), pair(0.05, 0.1)]);
  });

  it("draws nothing for levels that fill the bars as shown, also when one comes back while it waits", async () => {
    const { clock, shown, p } = pacer(pair(0.1));
    for (const level of [0.1, 0.101, 0.099, 0.1]) {
      p.offer(pair(level));
      await clock.advance(50);
    }
    expect(shown).toEqual([]);
    expect(clock.pending).toBe(0);

    p.offer(pair(0.2));
    p.offer(pair(0.15));
    p.offer(pair(0.101));
    await clock.advance(50);
    expect(shown).toEqual([pair(0.2)]);
    p.offer(pair(0.15));
    p.offer(pair(0.2));
    await clock.advance(LEVEL_SHOWN_INTERVAL_MS);
    expect(shown).toEqual([pair(0.2)]);
  });

  it("keeps to one drawing a slot however fast the levels come", async () => {
    const { clock, shown, p } = pacer();
    for (let i = 0; i < 100; i += 1) {
      p.offer(pair(i % 2 === 0 ? 0.2 : 0));
      await clock.advance(10);
    }
    const slots = 1000 / LEVEL_SHOWN_INTERVAL_MS;
    expect(shown.length).toBeLessThanOrEqual(slots + 1);
    expect(shown.length).toBeGreaterThanOrEqual(slots - 1);
  });

  it("leaves no timer behind once stopped", async () => {
    const { clock, shown, p } = pacer();
    p.offer(pair(0.1));
    p.offer(pair(0.2));
    p.stop();
    await clock.advance(1000);
    expect(shown).toEqual([pair(0.1)]);
    expect(clock.pending).toBe(0);
  });
});
