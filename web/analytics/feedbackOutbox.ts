// Feedback answers wait in local storage until the analytics service has taken them, so that
// nothing is lost while the computer is offline.
import { appVersion, buildChannel } from "../stores/constants";
import { pageStorage } from "../stores/safeStorage";
import { storageKeys } from "../stores/storageKeys";
import { analyticsHost, analyticsProjectKey } from "./config";
import { OUTBOX_LENGTH, scrubAnswer, type FeedbackSurface } from "./feedbackPolicy";

export interface FeedbackProperties {
  surface: FeedbackSurface;
  question_id: string;
  rating: "up" | "down" | null;
  answer: string | null;
  final: boolean;
  response_id: string;
  signed_in: boolean;
  app_version: string;
  os: string;
  environment: "production";
  build_channel: string;
}

export interface FeedbackAnswer {
  distinct_id: string;
  timestamp: string;
  properties: FeedbackProperties;
}

export interface FeedbackSubmission {
  surface: FeedbackSurface;
  responseId: string;
  questionId: string;
  rating: "up" | "down" | null;
  answer: string | null;
  final: boolean;
}

export interface OutboxDeps {
  distinctId(): string | null;
  signedIn(): boolean;
  send(answer: FeedbackAnswer): Promise<Response>;
  now(): number;
}

export function operatingSystem(userAgent: string): string {
  return /mac/iu.test(userAgent) ? "macos" : "linux";
}

const isAnswer = (v: unknown): v is FeedbackAnswer => {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return false;
  const a = v as Record<string, unknown>;
  const props = a.properties as Record<string, unknown> | null | undefined;
  return (
    typeof a.distinct_id === "string" &&
    typeof props === "object" &&
    props !== null &&
    typeof props.response_id === "string" &&
    props.response_id !== ""
  );
};

export function readOutbox(): FeedbackAnswer[] {
  try {
    const text = pageStorage()?.getItem(storageKeys.feedbackOutbox);
    if (!text) return [];
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list.filter(isAnswer) : [];
  } catch {
    return [];
  }
}

function writeOutbox(list: FeedbackAnswer[]): void {
  try {
    pageStorage()?.setItem(storageKeys.feedbackOutbox, JSON.stringify(list));
  } catch {
    // unavailable storage ignores writes
  }
}

// The newest answer to a question replaces the one waiting for it; only the last 50 are kept.
export function enqueueFeedbackAnswer(list: FeedbackAnswer[], answer: FeedbackAnswer): FeedbackAnswer[] {
  const kept = list.filter(
    (a) =>
      !(
        a.properties.response_id === answer.properties.response_id &&
        a.properties.question_id === answer.properties.question_id
      ),
  );
  kept.push(answer);
  return kept.slice(-OUTBOX_LENGTH);
}

export function captureUrl(host: string = analyticsHost): string {
  return `${host.replace(/\/+$/u, "")}/i/v0/e/`;
}

export function captureBody(answer: FeedbackAnswer, apiKey: string = analyticsProjectKey): string {
  return JSON.stringify({
    api_key: apiKey,
    event: "feedback_answer",
    distinct_id: answer.distinct_id,
    timestamp: answer.timestamp,
    properties: { ...answer.properties, $geoip_disable: true },
  });
}

let flushing = false;
let flushAgain = false;

async function flushRound(deps: OutboxDeps): Promise<void> {
  const queued = readOutbox();
  if (queued.length === 0) return;
  const sent: FeedbackAnswer[] = [];
  for (const answer of queued) {
    let response: Response;
    try {
      response = await deps.send(answer);
    } catch {
      break;
    }
    if (response.ok) sent.push(answer);
  }
  if (sent.length === 0) return;
  const sentTexts = new Set(sent.map((a) => JSON.stringify(a)));
  writeOutbox(readOutbox().filter((a) => !sent.includes(a) && !sentTexts.has(JSON.stringify(a))));
}

// One flush at a time. An answer queued while a flush runs is sent by one more round right after,
// instead of waiting for the next start or the next time the window comes online.
export async function flushFeedbackOutbox(deps: OutboxDeps): Promise<void> {
  if (flushing) {
    flushAgain = true;
    return;
  }
  flushing = true;
  try {
    do {
      flushAgain = false;
      await flushRound(deps);
    } while (flushAgain);
  } finally {
    flushing = false;
  }
}

export async function submitFeedbackAnswer(submission: FeedbackSubmission, deps: OutboxDeps): Promise<void> {
  const answer = scrubAnswer(submission.answer);
  if (answer === null && submission.rating === null) return;
  const properties: FeedbackProperties = {
    surface: submission.surface,
    question_id: submission.questionId,
    rating: submission.rating,
    answer,
    final: submission.final,
    response_id: submission.responseId,
    signed_in: deps.signedIn(),
    app_version: appVersion,
    os: operatingSystem(typeof navigator === "undefined" ? "" : navigator.userAgent),
    environment: "production",
    build_channel: buildChannel,
  };
  const item: FeedbackAnswer = {
    distinct_id: deps.distinctId() || submission.responseId,
    timestamp: new Date(deps.now()).toISOString(),
    properties,
  };
  writeOutbox(enqueueFeedbackAnswer(readOutbox(), item));
  await flushFeedbackOutbox(deps);
}
