import { describe, expect, it } from "vitest";
import { cloudStatusText, formatDuration, historyDay, minutesHint, speakerColour, turnGap } from "./homeFormat";

describe("speakerColour", () => {
  it.each([
    ["MÖTET", "blue"],
    ["sys", "blue"],
    ["TALARE 1", "blue"],
    ["MÖTET 1", "emerald"],
    ["MÖTET 2", "amber"],
    ["MÖTET 3", "violet"],
    ["DU", "brand"],
    ["mic", "brand"],
    ["DU 1", "blue"],
    ["DU 2", "emerald"],
  ])("%s is %s", (speaker, colour) => {
    expect(speakerColour(speaker)).toBe(colour);
  });

  it("hashes long labels without losing the 32-bit wrap", () => {
    const label = "Talare med ett mycket långt namn ".repeat(8);
    let h = 0n;
    for (const unit of label.split("").map((c) => BigInt(c.charCodeAt(0)))) h = (h * 31n + unit) % 2n ** 32n;
    const expected = ["blue", "emerald", "amber", "violet", "rose", "cyan"][Number(h % 6n)];
    expect(speakerColour(label)).toBe(expected);
  });
});

describe("formatDuration", () => {
  it.each([
    [754.6, "00:12:34"],
    [0, "00:00:00"],
    [59.999, "00:00:59"],
    [3725.9, "01:02:05"],
    [360_000, "100:00:00"],
    [null, "00:00:00"],
    [undefined, "00:00:00"],
    [Number.NaN, "00:00:00"],
    [-5, "00:00:00"],
  ])("%s s is %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("cloudStatusText", () => {
  it.each([
    ["cloud_analysis", "PENDING", "Köar för transkribering och analys..."],
    ["cloud_analysis", "PROCESSING", "Transkriberar och analyserar med KB-Whisper Large..."],
    ["cloud_analysis", "FAILED", "Transkribering/analys misslyckades."],
    ["cloud_analysis", "COMPLETED", "Bearbetar i molnet..."],
    ["cloud", "PENDING", "Köar för transkribering..."],
    ["cloud", "PROCESSING", "Transkriberar med KB-Whisper Large..."],
    ["local", "FAILED", "Transkribering misslyckades."],
    ["cloud", null, "Bearbetar i molnet..."],
  ] as const)("%s / %s", (mode, status, text) => {
    expect(cloudStatusText(mode, status)).toBe(text);
  });

  it.each([
    ["cloud", "FAILED", "Ljudet gick inte att läsa.", "Transkribering misslyckades: Ljudet gick inte att läsa."],
    ["cloud_analysis", "FAILED", "Tomt ljud", "Transkribering/analys misslyckades: Tomt ljud"],
    ["cloud", "FAILED", "  ", "Transkribering misslyckades."],
    ["cloud", "PROCESSING", "gammalt fel", "Transkriberar med KB-Whisper Large..."],
  ] as const)("%s / %s with the service's reason %j", (mode, status, reason, text) => {
    expect(cloudStatusText(mode, status, reason)).toBe(text);
  });
});

describe("turnGap", () => {
  it.each([
    ["no previous turn", undefined, 5, "small"],
    ["0.4 s apart", 2.0, 2.4, "small"],
    ["exactly 1.5 s", 2.0, 3.5, "large"],
    ["1.5 s in awkward floats", 1.1, 2.6, "large"],
    ["just under", 2.0, 3.499, "small"],
    ["overlapping", 5.0, 4.0, "small"],
  ])("%s", (_name, previousEnd, start, gap) => {
    const previous = previousEnd === undefined ? undefined : { end_time: previousEnd };
    expect(turnGap(previous, { start_time: start }, 1500)).toBe(gap);
  });
});

describe("historyDay", () => {
  const now = new Date(2026, 2, 20, 15, 0);
  it.each([
    ["today", new Date(2026, 2, 20, 0, 5).toISOString(), "Idag"],
    ["another day", new Date(2026, 2, 3, 12, 0).toISOString(), "3 mars"],
    ["unreadable", "inte ett datum", ""],
    ["missing", null, ""],
  ])("%s", (_name, createdAt, text) => {
    expect(historyDay(createdAt, now)).toBe(text);
  });
});

describe("minutesHint", () => {
  const base = { isRecording: false, cloudStreamingActive: false, autoAnalyze: true, hasSegments: false };
  it.each([
    [{ isRecording: true, cloudStreamingActive: true }, "AI-analysen startar när du stoppar inspelningen."],
    [
      { isRecording: true, cloudStreamingActive: true, autoAnalyze: false },
      "AI-analysen kan startas när inspelningen är klar.",
    ],
    [{ isRecording: true }, "AI-analysen kan startas när inspelningen är klar."],
    [{ hasSegments: true }, "Skapa ett AI-protokoll med sammanfattning, beslut och åtgärder."],
    [{}, "Starta inspelningen för att se transkribering i realtid."],
  ])("%o", (over, text) => {
    expect(minutesHint({ ...base, ...over })).toBe(text);
  });
});

describe("historyDay against the locale", () => {
  it("writes every month as sv-SE does", () => {
    const now = new Date(2030, 0, 1);
    for (let month = 0; month < 12; month++) {
      const date = new Date(2026, month, 15, 12);
      expect(historyDay(date.toISOString(), now)).toBe(
        date.toLocaleDateString("sv-SE", { day: "numeric", month: "long" }),
      );
    }
  });
});
