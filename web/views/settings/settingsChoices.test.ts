import { describe, expect, it } from "vitest";
import { levelText, meterPercent, presetMatches, sensitivityPresets } from "./settingsChoices";

describe("the microphone test and the presets", () => {
  it.each([
    [0.05, "Nivå: 5.0%", 25],
    [0.2, "Nivå: 20.0%", 100],
    [0.7, "Nivå: 70.0%", 100],
    [0, "Nivå: 0.0%", 0],
  ])("level %d shows %s and fills %d %%", (level, text, percent) => {
    expect(levelText(level)).toBe(text);
    expect(meterPercent(level)).toBe(percent);
  });

  it("a preset is highlighted only when both values match exactly", () => {
    const matching = (t: number, s: number) =>
      sensitivityPresets.filter((p) => presetMatches(p, t, s)).map((p) => p.label);
    expect(matching(0.008, 1200)).toEqual(["Normal"]);
    expect(matching(0.009, 1200)).toEqual([]);
    expect(matching(0.005, 1200)).toEqual([]);
    expect(meterPercent(0.02)).toBe(10);
  });
});
