import { describe, expect, it } from "vitest";
import { ChunkHttpError } from "../cloud/errors";
import type { LiveSegment } from "../stores/types";
import { type ChunkAnswer, chunkRetryDelay, handleCloudChunk, type ChunkSurroundings } from "./chunkRetry";
import type { CloudChunk } from "./chunkSegments";
import { sleepUnlessStale } from "./clock";
import { FakeClock, held, settle } from "./fakeClock.testutil";

describe("chunkRetryDelay", () => {
  it.each([
    [0, 0, 400],
    [0, 0.5, 500],
    [0, 0.999999, 600],
    [1, 0.5, 1_500],
    [2, 0, 2_800],
    [3, 0.5, 7_000],
    [3, 0.999999, 8_400],
    [4, 0.5, null],
    [9, 0.5, null],
  ])("attempt %s with random %s waits %s ms", (attempt, random, ms) => {
    expect(chunkRetryDelay(attempt, () => random)).toBe(ms);
  });
});

const chunk: CloudChunk = { audio: new Uint8Array([82, 73, 70, 70]), speaker: "DU", start: 15, duration: 4 };

function setUp(answers: (() => Promise<ChunkAnswer>)[], token: string | null = "tok") {
  const clock = new FakeClock();
  const calls: { audio: Uint8Array; speaker: string; start: number; token: string; signal: AbortSignal; at: number }[] =
    [];
  const events: [string, Record<string, unknown> | undefined][] = [];
  const applied: LiveSegment[] = [];
  const failures: string[] = [];
  let successes = 0;
  let stale = false;
  const s: ChunkSurroundings = {
    getToken: () => token,
    transcribe: (audio, speaker, start, tok, signal) => {
      calls.push({ audio, speaker, start, token: tok, signal, at: clock.now() });
      const next = answers.shift();
      return next ? next() : Promise.reject(new Error("no answer set up"));
    },
    isStale: () => stale,
    sleep: (ms) => sleepUnlessStale(clock, ms, () => stale),
    apply: (segment) => applied.push(segment),
    capture: (event, props) => events.push([event, props]),
    onSuccess: () => successes++,
    onFailure: (message) => failures.push(message),
    log: () => {},
    clock,
    random: () => 0.5,
  };
  return {
    clock,
    calls,
    events,
    applied,
    failures,
    s,
    successes: () => successes,
    makeStale: () => {
      stale = true;
    },
  };
}

const status = (code: number) => () => Promise.reject(new ChunkHttpError(`HTTP ${code}`, code));
const text = (value: string | null) => () => Promise.resolve({ text: value });

describe("handleCloudChunk", () => {
  it("sends the chunk's bytes and applies the trimmed text", async () => {
    const t = setUp([text("  hej där ")]);
    await handleCloudChunk(chunk, t.s);
    expect(t.calls).toHaveLength(1);
    expect(t.calls[0]).toMatchObject({ speaker: "DU", start: 15, token: "tok" });
    expect(t.calls[0]!.audio).toBe(chunk.audio);
    expect(t.applied).toEqual([{ text: "hej där", start_time: 15, end_time: 19, timestamp: 15_000, speaker: "DU" }]);
    expect(t.events).toEqual([["cloud_chunk_ok", { speaker: "DU", attempts: 1 }]]);
    expect(t.successes()).toBe(1);
  });

  it("retries 503 four times with growing waits, then applies the text", async () => {
    const t = setUp([status(503), status(503), status(503), status(503), text("till sist")]);
    const done = handleCloudChunk(chunk, t.s);
    await t.clock.advance(20_000);
    await done;
    const start = t.calls[0]!.at;
    expect(t.calls.map((c) => c.at - start)).toEqual([0, 500, 2_000, 5_500, 12_500]);
    expect(t.applied.map((s) => s.text)).toEqual(["till sist"]);
    expect(t.events).toEqual([["cloud_chunk_ok", { speaker: "DU", attempts: 5 }]]);
    expect(t.failures).toEqual([]);
  });

  it("gives up after five failing tries", async () => {
    const t = setUp([status(503), status(502), status(500), status(504), status(503)]);
    const done = handleCloudChunk(chunk, t.s);
    await t.clock.advance(20_000);
    await done;
    expect(t.calls).toHaveLength(5);
    expect(t.events).toEqual([["cloud_chunk_error", { speaker: "DU", message: "HTTP 503", attempts: 5 }]]);
    expect(t.failures).toEqual(["HTTP 503"]);
    expect(t.applied).toEqual([]);
  });

  it.each([
    ["a 401", [status(401)], "tok", "HTTP 401", 1],
    ["a 400", [status(400)], "tok", "HTTP 400", 1],
    ["no token", [], null, "Ingen autentiseringstoken", 0],
  ])("fails at once on %s", async (_name, answers, token, message, requests) => {
    const t = setUp(answers, token);
    await handleCloudChunk(chunk, t.s);
    expect(t.calls).toHaveLength(requests);
    expect(t.events).toEqual([["cloud_chunk_error", { speaker: "DU", message, attempts: 1 }]]);
  });

  it("cuts the message to 140 characters", async () => {
    const long = "x".repeat(300);
    const t = setUp([() => Promise.reject(new ChunkHttpError(long, 400))]);
    await handleCloudChunk(chunk, t.s);
    expect((t.events[0]![1]!.message as string).length).toBe(140);
    expect(t.failures).toEqual([long]);
  });

  it("reports an empty answer without a segment", async () => {
    const t = setUp([text("   ")]);
    await handleCloudChunk(chunk, t.s);
    const u = setUp([() => Promise.resolve({})]);
    await handleCloudChunk(chunk, u.s);
    for (const x of [t, u]) {
      expect(x.applied).toEqual([]);
      expect(x.events).toEqual([["cloud_chunk_empty", { speaker: "DU", attempts: 1 }]]);
    }
  });

  it("ends a hung request after 60 s and tries again as after a network failure", async () => {
    const hung = held<ChunkAnswer>();
    const t = setUp([() => hung.promise, text("svar")]);
    const done = handleCloudChunk(chunk, t.s);
    await t.clock.advance(59_999);
    expect(t.calls).toHaveLength(1);
    expect(t.calls[0]!.signal.aborted).toBe(false);
    await t.clock.advance(1);
    expect(t.calls[0]!.signal.aborted).toBe(true);
    await t.clock.advance(500);
    await done;
    expect(t.calls).toHaveLength(2);
    expect(t.calls[1]!.at - t.calls[0]!.at).toBe(60_500);
    hung.resolve({ text: "för sent" });
    await settle();
    expect(t.applied.map((s) => s.text)).toEqual(["svar"]);
    expect(t.events).toEqual([["cloud_chunk_ok", { speaker: "DU", attempts: 2 }]]);
  });

  it("drops the work silently when it goes stale during a request or a wait", async () => {
    const answer = held<ChunkAnswer>();
    const t = setUp([() => answer.promise]);
    const done = handleCloudChunk(chunk, t.s);
    await settle();
    t.makeStale();
    answer.resolve({ text: "gammal text" });
    await done;
    expect(t.applied).toEqual([]);
    expect(t.events).toEqual([]);

    const u = setUp([status(503), text("aldrig")]);
    const waiting = handleCloudChunk(chunk, u.s);
    await u.clock.advance(200);
    u.makeStale();
    await u.clock.advance(1_000);
    await waiting;
    expect(u.calls).toHaveLength(1);
    expect([u.events, u.failures, u.applied]).toEqual([[], [], []]);
  });

  it("logs a segment that cannot be applied", async () => {
    const t = setUp([text("hej")]);
    const logged: string[] = [];
    t.s.apply = () => {
      throw new Error("broken list");
    };
    t.s.log = (message) => logged.push(message);
    await handleCloudChunk(chunk, t.s);
    expect(logged).toEqual(["Cloud chunk could not be applied:"]);
  });
});
