import { describe, expect, it } from "vitest";
import { LevelWatch } from "./levelWatch";

function setUp(mode: "cloud" | "local" = "local") {
  const events: [string, Record<string, unknown> | undefined][] = [];
  const toasts: [string, number][] = [];
  const watch = new LevelWatch(0, mode, {
    capture: (e, p) => events.push([e, p]),
    warn: (text, ms) => toasts.push([text, ms]),
  });
  return { events, toasts, watch };
}

describe("LevelWatch", () => {
  it("warns once after a silent minute and tells of the recovery once", () => {
    const t = setUp("cloud");
    for (let ms = 0; ms <= 61_000; ms += 50) t.watch.onLevels(0, 0.01, ms);
    t.watch.onLevels(0.0021, 0.01, 61_050);
    t.watch.onLevels(0.5, 0.01, 61_100);
    for (let ms = 61_150; ms <= 200_000; ms += 50) t.watch.onLevels(0, 0.01, ms);
    expect(t.events).toEqual([
      ["mic_silent_warning", { mic_max: 0, mode: "cloud" }],
      ["mic_silent_recovered", { mode: "cloud" }],
    ]);
    expect(t.toasts).toEqual([
      [
        "Mikrofonen har inte hört något än. Pratar du utan att din text syns, kontrollera att rätt mikrofon är vald.",
        10_000,
      ],
    ]);
  });

  it("sends the levels summary once when the recording ends after 30 s", () => {
    const t = setUp();
    for (let ms = 0; ms <= 30_000; ms += 50) t.watch.onLevels(0.02, 0.01, ms);
    t.watch.end(30_000);
    t.watch.end(31_000);
    t.watch.onLevels(0, 0, 90_000);
    expect(t.events).toHaveLength(1);
    expect(t.events[0]![0]).toBe("recording_levels");
    expect(t.events[0]![1]).toMatchObject({
      seconds: 30,
      mic_silent_warned: false,
      mic_recovered: false,
      mode: "local",
    });
  });
});
