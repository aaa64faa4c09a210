// When a prompt opens by itself, and the answers to it that change the stored prompt state.
import {
  QUESTIONNAIRE_CHECK_DELAY_MS,
  TRANSCRIPTION_PROMPT_DELAY_MS,
  answered,
  canAskQuestionnaire,
  canAskTranscriptQuestion,
  declined,
  ignored,
  loadFeedbackState,
  snoozed,
  updateFeedbackState,
  type FeedbackContext,
  type FeedbackSurface,
} from "./feedbackPolicy";
import { useFeedbackPromptStore, type FeedbackStage } from "./feedbackPromptStore";
import { countTranscribedRecordings, feedbackContext } from "./feedbackRuntime";

export interface FlowDeps {
  context(): FeedbackContext;
  countTranscribed(): Promise<number>;
  now(): number;
}

const liveDeps: FlowDeps = {
  context: feedbackContext,
  countTranscribed: countTranscribedRecordings,
  now: () => Date.now(),
};

export function showFeedbackPrompt(surface: FeedbackSurface, stage: FeedbackStage, deps: FlowDeps = liveDeps): void {
  const prompts = useFeedbackPromptStore.getState();
  if (prompts.active) return;
  const now = deps.now();
  updateFeedbackState((state) => ({ ...state, lastShownAt: now }));
  prompts.open(surface, stage);
}

export async function tryQuestionnaire(deps: FlowDeps = liveDeps): Promise<boolean> {
  const count = await deps.countTranscribed();
  if (!canAskQuestionnaire(loadFeedbackState(), deps.now(), deps.context(), count)) return false;
  showFeedbackPrompt("questionnaire", "invite", deps);
  return true;
}

// Returns the function that cancels the timer.
export function startQuestionnaireTimer(deps: FlowDeps = liveDeps): () => void {
  const timer = setTimeout(() => void tryQuestionnaire(deps), QUESTIONNAIRE_CHECK_DELAY_MS);
  return () => clearTimeout(timer);
}

export function afterTranscription(textSaved: boolean, deps: FlowDeps = liveDeps): void {
  if (!textSaved) return;
  setTimeout(() => {
    void (async () => {
      if (await tryQuestionnaire(deps)) return;
      if (!canAskTranscriptQuestion(loadFeedbackState(), deps.now(), deps.context())) return;
      // Counted as asked at once, so that this question comes at most once even when it is ignored.
      updateFeedbackState((state) => ({ ...answered(state, "transcript"), ignoredInARow: state.ignoredInARow }));
      showFeedbackPrompt("transcript", "question", deps);
    })();
  }, TRANSCRIPTION_PROMPT_DELAY_MS);
}

export function openQuestionnaire(): void {
  useFeedbackPromptStore.getState().open("questionnaire", "question", true);
}

export function declineFeedback(): void {
  updateFeedbackState(declined);
  useFeedbackPromptStore.getState().close();
}

export function snoozeFeedback(now: number = Date.now()): void {
  updateFeedbackState((state) => snoozed(state, now));
  useFeedbackPromptStore.getState().close();
}

export function ignoreFeedback(now: number = Date.now()): void {
  updateFeedbackState((state) => ignored(state, now));
  useFeedbackPromptStore.getState().close();
}

export function markFeedbackAnswered(surface: FeedbackSurface): void {
  updateFeedbackState((state) => answered(state, surface));
}
