import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage, type MemoryStorage } from "../stores/memoryStorage.testutil";
import type { FeedbackAnswer, OutboxDeps } from "./feedbackOutbox";

let storage: MemoryStorage;
let outbox: typeof import("./feedbackOutbox");
let sent: FeedbackAnswer[];
let online: boolean;
let status: number;

const deps: OutboxDeps = {
  distinctId: () => "anon-1",
  signedIn: () => true,
  now: () => Date.UTC(2026, 11, 16, 10),
  send: async (answer) => {
    if (!online) throw new TypeError("Failed to fetch");
    sent.push(answer);
    return new Response(null, { status });
  },
};
const queue = () => JSON.parse(storage.getItem("vokt_feedback_outbox") ?? "[]") as FeedbackAnswer[];
const submission = {
  surface: "questionnaire" as const,
  responseId: "r1",
  questionId: "missing",
  rating: null,
  final: false,
};

beforeEach(async () => {
  storage = installMemoryStorage();
  vi.resetModules();
  outbox = await import("./feedbackOutbox");
  sent = [];
  online = false;
  status = 200;
});

describe("feedback outbox", () => {
  it("queues the cleaned answer with its properties and never the address or number", async () => {
    await outbox.submitFeedbackAnswer(
      { ...submission, answer: "  Skriv till per@firma.se eller ring 070-123 45 67  " },
      deps,
    );
    const [item] = queue();
    expect(item).toEqual({
      distinct_id: "anon-1",
      timestamp: "2026-12-16T10:00:00.000Z",
      properties: {
        surface: "questionnaire",
        question_id: "missing",
        rating: null,
        answer: "Skriv till [borttaget] eller ring [borttaget]",
        final: false,
        response_id: "r1",
        signed_in: true,
        app_version: "0.12.6",
        os: expect.stringMatching(/^(linux|macos)$/),
        environment: "production",
        build_channel: "release",
      },
    });
    expect(storage.getItem("vokt_feedback_outbox")).not.toMatch(/per@|070/);
  });

  it("queues nothing without a rating or text, and uses the response id without a distinct id", async () => {
    await outbox.submitFeedbackAnswer({ ...submission, answer: "   " }, deps);
    expect(queue()).toEqual([]);
    await outbox.submitFeedbackAnswer(
      { ...submission, answer: null, rating: "down" },
      { ...deps, distinctId: () => null },
    );
    expect(queue()[0]).toMatchObject({ distinct_id: "r1", properties: { rating: "down", answer: null } });
  });

  it("keeps only the latest text of a question while offline and sends in order once online", async () => {
    await outbox.submitFeedbackAnswer({ ...submission, answer: "först" }, deps);
    await outbox.submitFeedbackAnswer({ ...submission, answer: "först och sist" }, deps);
    await outbox.submitFeedbackAnswer({ ...submission, questionId: "how_found", answer: "en vän" }, deps);
    expect(queue().map((a) => a.properties.answer)).toEqual(["först och sist", "en vän"]);
    online = true;
    await outbox.flushFeedbackOutbox(deps);
    expect(sent.map((a) => a.properties.answer)).toEqual(["först och sist", "en vän"]);
    expect(queue()).toEqual([]);
  });

  it("leaves refused answers queued and tries the next one", async () => {
    await outbox.submitFeedbackAnswer({ ...submission, answer: "a" }, deps);
    await outbox.submitFeedbackAnswer({ ...submission, questionId: "q2", answer: "b" }, deps);
    online = true;
    status = 500;
    await outbox.flushFeedbackOutbox(deps);
    expect(sent).toHaveLength(2);
    expect(queue()).toHaveLength(2);
  });

  it("keeps the last 50 and drops malformed items when reading", async () => {
    for (let i = 0; i < 55; i++)
      await outbox.submitFeedbackAnswer({ ...submission, questionId: `q${i}`, answer: `${i}` }, deps);
    expect(queue()).toHaveLength(50);
    expect(queue()[0]!.properties.question_id).toBe("q5");
    storage.setItem(
      "vokt_feedback_outbox",
      JSON.stringify([
        1,
        { distinct_id: 2, properties: { response_id: "x" } },
        { distinct_id: "a", properties: { response_id: "" } },
        queue()[0],
      ]),
    );
    expect(outbox.readOutbox()).toHaveLength(1);
    storage.setItem("vokt_feedback_outbox", "{broken");
    expect(outbox.readOutbox()).toEqual([]);
  });

  it("sends an answer queued while a flush runs right after that flush", async () => {
    online = true;
    let release!: () => void;
    const slow: OutboxDeps = {
      ...deps,
      send: async (answer) => {
        if (sent.length === 0) await new Promise<void>((done) => (release = done));
        sent.push(answer);
        return new Response(null, { status: 200 });
      },
    };
    const first = outbox.submitFeedbackAnswer({ ...submission, answer: "utkast" }, slow);
    await Promise.resolve();
    await outbox.submitFeedbackAnswer({ ...submission, answer: "slutligt", final: true }, slow);
    release();
    await first;
    expect(sent.map((a) => [a.properties.answer, a.properties.final])).toEqual([
      ["utkast", false],
      ["slutligt", true],
    ]);
    expect(queue()).toEqual([]);
  });

  it("builds the capture request of the analytics service", () => {
    expect(outbox.captureUrl("https://eu.example.com//")).toBe("https://eu.example.com/i/v0/e/");
    const answer = { distinct_id: "d", timestamp: "t", properties: { response_id: "r" } } as unknown as FeedbackAnswer;
    expect(JSON.parse(outbox.captureBody(answer, "key"))).toEqual({
      api_key: "key",
      event: "feedback_answer",
      distinct_id: "d",
      timestamp: "t",
      properties: { response_id: "r", $geoip_disable: true },
    });
    expect(outbox.operatingSystem("Mozilla/5.0 (X11; Linux x86_64)")).toBe("linux");
    expect(outbox.operatingSystem("Mozilla/5.0 (MACINTOSH; Intel)")).toBe("macos");
  });
});
