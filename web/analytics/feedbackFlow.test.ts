import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../native/fakeBridge.testutil";
import { installMemoryStorage, type MemoryStorage } from "../stores/memoryStorage.testutil";
import type { FlowDeps } from "./feedbackFlow";

let storage: MemoryStorage;
let flow: typeof import("./feedbackFlow");
let prompts: typeof import("./feedbackPromptStore");
let context = { firstLaunch: false, errorThisSession: false, busy: false };
let transcribed = 3;
const deps: FlowDeps = { context: () => context, countTranscribed: async () => transcribed, now: () => Date.now() };
const state = () => JSON.parse(storage.getItem("vokt_feedback") ?? "{}");
const active = () => prompts.useFeedbackPromptStore.getState().active;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 11, 16, 10));
  storage = installMemoryStorage();
  (globalThis as { window?: unknown }).window = { addEventListener: () => {}, removeEventListener: () => {} };
  installFakeBridge().answer("get_recordings", []);
  vi.resetModules();
  flow = await import("./feedbackFlow");
  prompts = await import("./feedbackPromptStore");
  context = { firstLaunch: false, errorThisSession: false, busy: false };
  transcribed = 3;
});
afterEach(() => vi.useRealTimers());

describe("feedback flow", () => {
  it("opens the questionnaire invitation 8 s after start and notes when it was shown", async () => {
    flow.startQuestionnaireTimer(deps);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(active()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(active()).toMatchObject({ surface: "questionnaire", stage: "invite", requested: false });
    expect(state().lastShownAt).toBe(Date.now());
  });

  it("in the first run opens nothing by itself, but the settings button still opens the questions", async () => {
    context.firstLaunch = true;
    flow.startQuestionnaireTimer(deps);
    flow.afterTranscription(true, deps);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(active()).toBeNull();
    flow.openQuestionnaire();
    expect(active()).toMatchObject({ surface: "questionnaire", stage: "question", requested: true });
    expect(storage.getItem("vokt_feedback")).toBeNull();
  });

  it("asks the transcript question once, even when it was ignored", async () => {
    transcribed = 2;
    flow.afterTranscription(false, deps);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(active()).toBeNull();
    flow.afterTranscription(true, deps);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(active()).toMatchObject({ surface: "transcript", stage: "question" });
    expect(state().done).toEqual(["transcript"]);
    flow.ignoreFeedback();
    expect(state()).toMatchObject({ ignoredInARow: 1 });
    vi.setSystemTime(Date.now() + 2 * 86_400_000);
    flow.afterTranscription(true, deps);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(active()).toBeNull();
  });

  it("does not replace an open prompt, and declining stops everything", async () => {
    flow.openQuestionnaire();
    const first = active();
    flow.showFeedbackPrompt("transcript", "question", deps);
    expect(active()).toBe(first);
    flow.declineFeedback();
    expect(active()).toBeNull();
    vi.setSystemTime(Date.now() + 30 * 86_400_000);
    await expect(flow.tryQuestionnaire(deps)).resolves.toBe(false);
  });

  it("closing the invitation snoozes for 14 days", async () => {
    await flow.tryQuestionnaire(deps);
    flow.snoozeFeedback();
    expect(state().snoozeUntil).toBe(Date.now() + 14 * 86_400_000);
    vi.setSystemTime(Date.now() + 13 * 86_400_000);
    await expect(flow.tryQuestionnaire(deps)).resolves.toBe(false);
  });
});
