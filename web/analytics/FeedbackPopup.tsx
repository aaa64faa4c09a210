// The feedback popup itself: a chunk of its own, fetched when a prompt first opens.
import { useEffect, useRef, useState } from "react";
import { ThumbsDown, ThumbsUp, X } from "lucide-react";
import { declineFeedback, ignoreFeedback, markFeedbackAnswered, snoozeFeedback } from "./feedbackFlow";
import { submitFeedbackAnswer } from "./feedbackOutbox";
import { MAX_ANSWER_CHARS, THANKS_MS, TYPED_SAVE_MS, UNTOUCHED_CLOSE_MS } from "./feedbackPolicy";
import { useFeedbackPromptStore, type ActivePrompt } from "./feedbackPromptStore";
import { feedbackQuestions } from "./feedbackQuestions";
import { outboxDeps } from "./feedbackRuntime";

type Rating = "up" | "down" | null;

const smallButton = "rounded-md px-3 py-1.5 text-sm font-medium";

export function FeedbackPopup({ prompt, paused }: { prompt: ActivePrompt; paused: boolean }) {
  const [touched, setTouched] = useState(prompt.requested);
  const [index, setIndex] = useState(0);
  const [rating, setRating] = useState<Rating>(null);
  const [text, setText] = useState("");
  const [boxShown, setBoxShown] = useState(false);
  const lastSent = useRef("");
  // Questions whose final answer went out: nothing more is sent for them.
  const finished = useRef(new Set<string>());
  const typedSave = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const questions = feedbackQuestions[prompt.surface];
  const question = questions[index]!;
  const showBox = !question.thumb || rating !== null || boxShown;
  const last = index === questions.length - 1;

  useEffect(() => {
    if (touched || paused || prompt.stage === "thanks") return;
    const timer = setTimeout(() => ignoreFeedback(), UNTOUCHED_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [touched, paused, prompt.stage]);

  useEffect(() => {
    if (prompt.stage !== "thanks") return;
    const timer = setTimeout(() => useFeedbackPromptStore.getState().close(), THANKS_MS);
    return () => clearTimeout(timer);
  }, [prompt.stage]);

  const send = (answerRating: Rating, answerText: string, final: boolean) => {
    const trimmed = answerText.trim();
    if (answerRating === null && trimmed === "") return;
    if (finished.current.has(question.id)) return;
    if (final) finished.current.add(question.id);
    const key = JSON.stringify([question.id, answerRating, trimmed, final]);
    if (key === lastSent.current) return;
    lastSent.current = key;
    void submitFeedbackAnswer(
      {
        surface: prompt.surface,
        responseId: prompt.responseId,
        questionId: question.id,
        rating: answerRating,
        answer: trimmed || null,
        final,
      },
      outboxDeps,
    );
  };

  const cancelTypedSave = () => {
    clearTimeout(typedSave.current);
    typedSave.current = undefined;
  };

  useEffect(() => {
    if (!text.trim()) return;
    typedSave.current = setTimeout(() => send(rating, text, false), TYPED_SAVE_MS);
    return cancelTypedSave;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text]);

  useEffect(() => {
    if (showBox && (!question.thumb || rating !== null)) textArea.current?.focus();
  }, [showBox, question.thumb, rating, index]);

  const next = () => {
    cancelTypedSave();
    send(rating, text, true);
    if (last) {
      markFeedbackAnswered(prompt.surface);
      useFeedbackPromptStore.getState().setStage("thanks");
      return;
    }
    setIndex(index + 1);
    setRating(null);
    setText("");
    setBoxShown(false);
  };

  const closeDuringQuestions = () => {
    cancelTypedSave();
    send(rating, text, true);
    markFeedbackAnswered(prompt.surface);
    useFeedbackPromptStore.getState().close();
  };

  return (
    <div
      role="dialog"
      aria-label="Frågor om Vokt"
      onPointerDown={() => setTouched(true)}
      onKeyDown={() => setTouched(true)}
      className="absolute bottom-3 right-3 z-40 max-h-[calc(100%-24px)] w-[320px] overflow-y-auto rounded-xl border border-line bg-white p-4 text-sm shadow-xl"
    >
      {prompt.stage === "invite" && (
        <>
          <div className="flex items-start justify-between gap-2">
            <p className="font-medium text-ink">Har du lust att svara på några frågor?</p>
            <CloseButton onClose={() => snoozeFeedback()} />
          </div>
          <p className="mt-2 text-ink-soft">
            Det skulle verkligen hjälpa oss att förstå hur vi kan göra Vokt ännu bättre för dig!
          </p>
          <div className="mt-4 flex gap-2">
            <button
              type="button"
              className={`${smallButton} bg-brand text-paper`}
              onClick={() => {
                setTouched(true);
                useFeedbackPromptStore.getState().setStage("question");
              }}
            >
              Gärna
            </button>
            <button type="button" className={`${smallButton} hover:bg-paper-dim`} onClick={() => snoozeFeedback()}>
              Inte nu
            </button>
            <button
              type="button"
              className={`${smallButton} text-ink-muted hover:bg-paper-dim`}
              onClick={() => declineFeedback()}
            >
              Nej tack
            </button>
          </div>
        </>
      )}
      {prompt.stage === "question" && (
        <>
          <div className="flex items-center justify-between gap-2">
            <span className="text-xs text-ink-muted">
              {questions.length > 1 ? `${index + 1} av ${questions.length}` : ""}
            </span>
            <CloseButton onClose={closeDuringQuestions} />
          </div>
          {question.thumb && (
            <>
              <p className="mt-1 font-medium text-ink">{question.thumb}</p>
              <div className="mt-2 flex gap-2">
                {(["up", "down"] as const).map((value) => {
                  const label = value === "up" ? "Ja" : "Nej";
                  const Icon = value === "up" ? ThumbsUp : ThumbsDown;
                  return (
                    <button
                      key={value}
                      type="button"
                      aria-label={label}
                      title={label}
                      aria-pressed={rating === value}
                      onClick={() => {
                        setTouched(true);
                        setRating(value);
                        send(value, text, false);
                      }}
                      className={`${smallButton} flex items-center gap-1 border ${rating === value ? "border-brand bg-brand/10" : "border-line"}`}
                    >
                      <Icon size={14} /> {label}
                    </button>
                  );
                })}
              </div>
              {!showBox && (
                <button
                  type="button"
                  className="mt-2 text-brand underline-offset-4 hover:underline"
                  onClick={() => setBoxShown(true)}
                >
                  Eller skriv några ord
                </button>
              )}
            </>
          )}
          {showBox && (
            <label className="mt-3 block">
              <span className="block text-ink">
                {rating === "up" && question.textUp ? question.textUp : question.text}
              </span>
              <textarea
                ref={textArea}
                rows={3}
                maxLength={MAX_ANSWER_CHARS}
                placeholder="Skriv några ord"
                value={text}
                onChange={(event) => setText(event.target.value)}
                onBlur={() => send(rating, text, false)}
                className="mt-1 w-full resize-none rounded-md border border-line p-2 outline-none focus:border-brand"
              />
            </label>
          )}
          <div className="mt-3 flex items-center justify-between gap-2">
            <span className="text-xs text-ink-muted">{showBox ? "Sparas medan du skriver" : ""}</span>
            <div className="flex gap-2">
              {rating === null && text.trim() === "" && !last && (
                <button type="button" className={`${smallButton} hover:bg-paper-dim`} onClick={next}>
                  Hoppa över
                </button>
              )}
              <button type="button" className={`${smallButton} bg-brand text-paper`} onClick={next}>
                {last ? "Klar" : "Nästa"}
              </button>
            </div>
          </div>
        </>
      )}
      {prompt.stage === "thanks" && <p className="text-ink">Tack. Det hjälper oss att göra Vokt bättre.</p>}
    </div>
  );
}

function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button
      type="button"
      aria-label="Stäng"
      title="Stäng"
      onClick={onClose}
      className="rounded p-1 text-ink-muted hover:bg-paper-dim"
    >
      <X size={14} />
    </button>
  );
}
