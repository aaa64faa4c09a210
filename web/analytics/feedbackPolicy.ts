// When the application may ask the user for feedback by itself, and the prompt state kept in
// local storage. Answers are cleaned of the page's secrets, e-mail addresses and phone numbers
// before anything keeps them.
import { pageSecrets } from "../lib/secrets";
import { pageStorage } from "../stores/safeStorage";
import { storageKeys } from "../stores/storageKeys";

export type FeedbackSurface = "questionnaire" | "transcript";
export const feedbackSurfaces: readonly FeedbackSurface[] = ["questionnaire", "transcript"];

export interface FeedbackState {
  declined: boolean;
  snoozeUntil: number | null;
  lastShownAt: number | null;
  ignoredInARow: number;
  done: FeedbackSurface[];
}

export interface FeedbackContext {
  firstLaunch: boolean;
  errorThisSession: boolean;
  busy: boolean;
}

export const DAY_MS = 86_400_000;
export const SNOOZE_MS = 14 * DAY_MS;
export const IGNORED_BEFORE_SNOOZE = 3;
export const TRANSCRIBED_FOR_QUESTIONNAIRE = 3;
export const TRANSCRIPTION_PROMPT_DELAY_MS = 3_000;
export const QUESTIONNAIRE_CHECK_DELAY_MS = 8_000;
export const UNTOUCHED_CLOSE_MS = 60_000;
export const TYPED_SAVE_MS = 1_500;
export const THANKS_MS = 2_500;
export const MAX_ANSWER_CHARS = 1_000;
export const OUTBOX_LENGTH = 50;

export function defaultFeedbackState(): FeedbackState {
  return { declined: false, snoozeUntil: null, lastShownAt: null, ignoredInARow: 0, done: [] };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function parseFeedbackState(text: string | null | undefined): FeedbackState {
  if (typeof text !== "string") return defaultFeedbackState();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultFeedbackState();
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return defaultFeedbackState();
  const v = value as Record<string, unknown>;
  const done = Array.isArray(v.done)
    ? feedbackSurfaces.filter((surface) => (v.done as unknown[]).includes(surface))
    : [];
  return {
    declined: v.declined === true,
    snoozeUntil: finite(v.snoozeUntil) ? v.snoozeUntil : null,
    lastShownAt: finite(v.lastShownAt) ? v.lastShownAt : null,
    ignoredInARow: finite(v.ignoredInARow) ? v.ignoredInARow : 0,
    done,
  };
}

export function loadFeedbackState(): FeedbackState {
  try {
    return parseFeedbackState(pageStorage()?.getItem(storageKeys.feedback));
  } catch {
    return defaultFeedbackState();
  }
}

export function saveFeedbackState(state: FeedbackState): void {
  try {
    pageStorage()?.setItem(storageKeys.feedback, JSON.stringify(state));
  } catch {
    // unavailable storage ignores writes
  }
}

export function updateFeedbackState(change: (state: FeedbackState) => FeedbackState): FeedbackState {
  const next = change(loadFeedbackState());
  saveFeedbackState(next);
  return next;
}

export function isPromptEligible(state: FeedbackState, now: number, context: FeedbackContext): boolean {
  if (state.declined || context.firstLaunch || context.errorThisSession || context.busy) return false;
  if (state.snoozeUntil !== null && now < state.snoozeUntil) return false;
  if (state.lastShownAt !== null && now - state.lastShownAt < DAY_MS) return false;
  return true;
}

export function canAskQuestionnaire(
  state: FeedbackState,
  now: number,
  context: FeedbackContext,
  transcribed: number,
): boolean {
  return (
    isPromptEligible(state, now, context) &&
    !state.done.includes("questionnaire") &&
    transcribed >= TRANSCRIBED_FOR_QUESTIONNAIRE
  );
}

export function canAskTranscriptQuestion(state: FeedbackState, now: number, context: FeedbackContext): boolean {
  return isPromptEligible(state, now, context) && !state.done.includes("transcript");
}

export const declined = (state: FeedbackState): FeedbackState => ({ ...state, declined: true });

export const snoozed = (state: FeedbackState, now: number): FeedbackState => ({
  ...state,
  snoozeUntil: now + SNOOZE_MS,
  ignoredInARow: 0,
});

export function ignored(state: FeedbackState, now: number): FeedbackState {
  const count = state.ignoredInARow + 1;
  if (count >= IGNORED_BEFORE_SNOOZE) return { ...state, ignoredInARow: 0, snoozeUntil: now + SNOOZE_MS };
  return { ...state, ignoredInARow: count };
}

export const answered = (state: FeedbackState, surface: FeedbackSurface): FeedbackState => ({
  ...state,
  done: state.done.includes(surface) ? state.done : [...state.done, surface],
  ignoredInARow: 0,
});

const emailRun = /[^\s@]+@[^\s@]+\.[^\s@]+/gu;
const phoneRun = /\+?\d(?:[ .-]?\d){6,}/gu;

// The page's secrets, e-mail addresses, then phone numbers; the answer cut to 1,000 characters.
// Null when nothing is left.
export function scrubAnswer(text: string | null | undefined): string | null {
  if (typeof text !== "string") return null;
  const clean = pageSecrets
    .clean(text)
    .replace(emailRun, "[borttaget]")
    .replace(phoneRun, "[borttaget]")
    .slice(0, MAX_ANSWER_CHARS)
    .trim();
  return clean === "" ? null : clean;
}
