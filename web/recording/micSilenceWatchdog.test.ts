import { describe, expect, it } from "vitest";
import { MicSilenceWatchdog } from "./micSilenceWatchdog";

const start = 1_000_000;

// Feeds the watchdog one sample every 50 ms from `from` to `to` ms after the start.
function feed(w: MicSilenceWatchdog, from: number, to: number, mic: (t: number) => number) {
  const results: string[] = [];
  for (let t = from; t <= to; t += 50) {
    const r = w.sample(mic(t), 0.05, start + t);
    if (r) results.push(`${r}@${t}`);
  }
  return results;
}

describe("MicSilenceWatchdog", () => {
  it("warns once after 60 s of silence, tells once of recovery, then stays quiet", () => {
    const w = new MicSilenceWatchdog(start);
    expect(feed(w, 0, 61_000, () => 0)).toEqual(["warn@60000"]);
    expect(w.mic.max).toBe(0);
    expect(w.warned).toBe(true);
    expect(feed(w, 61_050, 61_100, (t) => (t === 61_100 ? 0.0021 : 0.002))).toEqual(["recovered@61100"]);
    expect(feed(w, 61_150, 200_000, (t) => (t < 190_000 ? 0 : 0.5))).toEqual([]);
    expect(w.summary(start + 200_000)).toMatchObject({ mic_silent_warned: true, mic_recovered: true });
  });

  it.each([
    ["one level of 0.0015 in the first minute", 0.0015],
    ["one level of exactly 0.001", 0.001],
  ])("does not warn after %s", (_name, level) => {
    const w = new MicSilenceWatchdog(start);
    expect(feed(w, 0, 120_000, (t) => (t === 10_000 ? level : 0))).toEqual([]);
  });

  it("summarises a 30 s recording", () => {
    const w = new MicSilenceWatchdog(start);
    feed(w, 0, 30_000, () => 0.01);
    const s = w.summary(start + 30_000);
    expect(s).toMatchObject({
      seconds: 30,
      samples: 601,
      mic_max: 0.01,
      mic_p50: 0.01,
      sys_max: 0.05,
      mic_silent_warned: false,
      mic_recovered: false,
    });
    expect(s.sys_p50).toBe(0.05);
    expect(new MicSilenceWatchdog(start).summary(start - 5_000).seconds).toBe(0);
  });

  it("rounds levels to five decimals", () => {
    const w = new MicSilenceWatchdog(start);
    w.sample(0.123456789, 0.000001234, start);
    const s = w.summary(start);
    expect(s.mic_max).toBe(0.12346);
    expect(s.sys_max).toBe(0);
  });
});
