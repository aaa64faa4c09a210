import { describe, expect, it } from "vitest";
import {
  DAY_MS,
  SNOOZE_MS,
  answered,
  canAskQuestionnaire,
  canAskTranscriptQuestion,
  defaultFeedbackState,
  ignored,
  isPromptEligible,
  parseFeedbackState,
  scrubAnswer,
  snoozed,
  type FeedbackState,
} from "./feedbackPolicy";

const calm = { firstLaunch: false, errorThisSession: false, busy: false };
const base = defaultFeedbackState();
const tenOClock = Date.UTC(2026, 11, 16, 10, 0, 0);

describe("prompt rules", () => {
  it.each<[string, Partial<FeedbackState>, Partial<typeof calm>, number, boolean]>([
    ["a calm run", {}, {}, tenOClock, true],
    ["the first run", {}, { firstLaunch: true }, tenOClock, false],
    ["after an error", {}, { errorThisSession: true }, tenOClock, false],
    ["while recording or transcribing", {}, { busy: true }, tenOClock, false],
    ["declined", { declined: true }, {}, tenOClock, false],
    ["snoozed", { snoozeUntil: tenOClock + 1 }, {}, tenOClock, false],
    ["snooze over", { snoozeUntil: tenOClock }, {}, tenOClock, true],
    ["shown at 10:00, asked at 9:59 the next day", { lastShownAt: tenOClock }, {}, tenOClock + DAY_MS - 60_000, false],
    ["shown at 10:00, asked at 10:00 the next day", { lastShownAt: tenOClock }, {}, tenOClock + DAY_MS, true],
  ])("%s", (_name, state, context, now, expected) => {
    expect(isPromptEligible({ ...base, ...state }, now, { ...calm, ...context })).toBe(expected);
  });

  it("needs three locally transcribed recordings for the questionnaire, and asks each surface once", () => {
    expect(canAskQuestionnaire(base, tenOClock, calm, 2)).toBe(false);
    expect(canAskQuestionnaire(base, tenOClock, calm, 3)).toBe(true);
    expect(canAskQuestionnaire(answered(base, "questionnaire"), tenOClock, calm, 9)).toBe(false);
    expect(canAskTranscriptQuestion(answered(base, "transcript"), tenOClock, calm)).toBe(false);
    expect(canAskTranscriptQuestion(base, tenOClock, calm)).toBe(true);
  });

  it("three ignored prompts in a row snooze for 14 days; an answer in between resets the count", () => {
    let state = ignored(ignored(base, 1), 2);
    expect(state).toMatchObject({ ignoredInARow: 2, snoozeUntil: null });
    state = ignored(state, 3);
    expect(state).toMatchObject({ ignoredInARow: 0, snoozeUntil: 3 + SNOOZE_MS });
    const reset = answered(ignored(ignored(base, 1), 2), "questionnaire");
    expect(ignored(reset, 3)).toMatchObject({ ignoredInARow: 1, snoozeUntil: null });
    expect(snoozed({ ...base, ignoredInARow: 2 }, 5)).toMatchObject({ ignoredInARow: 0, snoozeUntil: 5 + SNOOZE_MS });
  });
});

describe("parseFeedbackState", () => {
  it.each([
    [null, base],
    ["nonsense", base],
    ["[]", base],
    [
      JSON.stringify({
        declined: "true",
        snoozeUntil: "5",
        lastShownAt: 7,
        ignoredInARow: null,
        done: ["transcript", "x", "questionnaire"],
      }),
      { declined: false, snoozeUntil: null, lastShownAt: 7, ignoredInARow: 0, done: ["questionnaire", "transcript"] },
    ],
    [JSON.stringify({ declined: true, done: "questionnaire" }), { ...base, declined: true }],
  ])("%s", (text, expected) => {
    expect(parseFeedbackState(text)).toEqual(expected);
  });
});

describe("scrubAnswer", () => {
  it.each([
    ["Mejla anna.svensson@foretag.se om det", "Mejla [borttaget] om det"],
    ["<kalle@exempel.com>", "[borttaget]"],
    ["ring 070-123 45 67 i morgon", "ring [borttaget] i morgon"],
    ["ring 0701234567", "ring [borttaget]"],
    ["+46 70 123 45 67", "[borttaget]"],
    ["+46-8-123.456.78", "[borttaget]"],
    ["växel (08) 123 45 67", "växel (08) [borttaget]"],
    ["kod 123456 räcker", "kod 123456 räcker"],
    ["version 12.6.0 och 2026-12", "version 12.6.0 och 2026-12"],
    ["a@b.se och 08-12 34 56 7", "[borttaget] och [borttaget]"],
    ["ingen adress: a@b", "ingen adress: a@b"],
    ["   ", null],
    ["", null],
  ])("%s", (input, expected) => {
    expect(scrubAnswer(input)).toBe(expected);
  });

  it("cuts to 1,000 characters and trims afterwards", () => {
    expect(scrubAnswer("x".repeat(1200))).toHaveLength(1000);
    expect(scrubAnswer(`${"y".repeat(999)}  z`)).toBe("y".repeat(999));
  });
});
