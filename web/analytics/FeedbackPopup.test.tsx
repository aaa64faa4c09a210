// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedbackSurface } from "./feedbackPolicy";

const mocks = vi.hoisted(() => ({ submit: vi.fn() }));
vi.mock("./feedbackOutbox", () => ({ submitFeedbackAnswer: mocks.submit }));
vi.mock("./feedbackRuntime", () => ({ outboxDeps: {} }));
vi.mock("./feedbackFlow", () => ({
  declineFeedback: vi.fn(),
  ignoreFeedback: vi.fn(),
  markFeedbackAnswered: vi.fn(),
  snoozeFeedback: vi.fn(),
}));

import { FeedbackPopup } from "./FeedbackPopup";
import { TYPED_SAVE_MS } from "./feedbackPolicy";
import { useFeedbackPromptStore } from "./feedbackPromptStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  mocks.submit.mockReset();
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useFeedbackPromptStore.getState().close();
  vi.useRealTimers();
});

function render(surface: FeedbackSurface) {
  act(() => useFeedbackPromptStore.getState().open(surface, "question", true));
  const prompt = useFeedbackPromptStore.getState().active!;
  act(() => root.render(<FeedbackPopup prompt={prompt} paused={false} />));
}

const button = (name: string) =>
  [...host.querySelectorAll("button")].find(
    (b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name,
  )!;

function click(name: string) {
  act(() => button(name).click());
}

function type(text: string) {
  const box = host.querySelector("textarea")!;
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setValue.call(box, text);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const sent = () =>
  mocks.submit.mock.calls.map(([s]) => ({
    questionId: s.questionId,
    rating: s.rating,
    answer: s.answer,
    final: s.final,
  }));

describe("FeedbackPopup", () => {
  it("saves typed text once the typing pauses, not final", () => {
    render("questionnaire");
    click("Eller skriv några ord");
    type("Protokollet");
    act(() => vi.advanceTimersByTime(TYPED_SAVE_MS - 100));
    expect(sent()).toEqual([]);
    act(() => vi.advanceTimersByTime(200));
    expect(sent()).toEqual([{ questionId: "after_meeting", rating: null, answer: "Protokollet", final: false }]);
  });

  it.each([
    ["Klar on the last question", "transcript" as const, "text_correct", "Klar"],
    ["Nästa with more questions", "questionnaire" as const, "after_meeting", "Nästa"],
  ])("%s within the save delay sends the answer once, as final", (_, surface, questionId, next) => {
    render(surface);
    click("Ja");
    type("Bra text");
    act(() => vi.advanceTimersByTime(TYPED_SAVE_MS / 2));
    click(next);
    act(() => vi.advanceTimersByTime(TYPED_SAVE_MS * 4));
    expect(sent()).toEqual([
      { questionId, rating: "up", answer: null, final: false },
      { questionId, rating: "up", answer: "Bra text", final: true },
    ]);
  });
});
