import { beforeEach, describe, expect, it } from "vitest";
import { ChunkHttpError } from "../cloud/errors";
import type { LiveSegment, Recording } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import type { ChunkAnswer } from "./chunkRetry";
import { readCloudChunk } from "./chunkSegments";
import { CloudStreaming } from "./cloudStreaming";
import { FakeClock, held, settle } from "./fakeClock.testutil";
import { ownerRowWriter } from "./ownerWrites";
import { ownerIsShown, RecordingOwners, type RecordingOwner } from "./recordingOwners";

const T0 = 1_700_000_000_000;
// The session key `start_recording` answers for a recording started at ms.
const keyAt = (ms: number) => String(ms * 1000);
const payload = (start: number, speaker = "DU") => ({ audio: [82, 73, 70, 70, start], speaker, start, duration: 15 });

// The streaming with a fake cloud whose answers the test gives one by one, and a store that
// mirrors an owner's list the way the page does.
function setUp() {
  const clock = new FakeClock(T0);
  const owners = new RecordingOwners();
  const world = { recording: false, token: "tok" as string | null };
  const requests: { start: number; bytes: number[]; answer: ReturnType<typeof held<ChunkAnswer>> }[] = [];
  const store = { segments: [] as LiveSegment[], processing: [] as boolean[] };
  const writes: [number, string[]][] = [];
  const toasts: string[] = [];
  const events: string[] = [];
  // Each write's rows as "speaker: text".
  const rows: string[][] = [];
  const persist = ownerRowWriter(
    async (id, segments) => {
      writes.push([id, segments.map((s) => s.text)]);
      rows.push(segments.map((s) => `${s.speaker}: ${s.text}`));
    },
    () => {},
  );
  const streaming = new CloudStreaming({
    owners,
    isRecording: () => world.recording,
    getToken: () => world.token,
    transcribe: (audio, _speaker, start) => {
      const answer = held<ChunkAnswer>();
      requests.push({ start, bytes: [...audio], answer });
      return answer.promise;
    },
    showSegments: (owner) => {
      if (ownerIsShown(owners, owner)) store.segments = owner.segments;
    },
    setProcessing: (v) => store.processing.push(v),
    persist,
    reportFailure: (message) => toasts.push(message),
    capture: (event, props) => events.push(`${event} ${JSON.stringify(props)}`),
    log: () => {},
    clock,
    random: () => 0.5,
  });
  // The press makes the owner; the start's answer gives it its session key.
  const pressRecord = (at: number) => {
    streaming.reset();
    world.recording = true;
    return owners.begin(at, true);
  };
  const startRecording = (at: number) => {
    const owner = pressRecord(at);
    owners.started(owner, keyAt(at));
    return owner;
  };
  // The saved row's event, with the recording's session key.
  const saved = (owner: RecordingOwner, id: number) => owners.bindRow(owner.sessionKey, id);
  const stopRecording = () => {
    world.recording = false;
    owners.stop(owners.current()!);
  };
  const answer = async (start: number, value: string | number) => {
    const r = requests.filter((q) => q.start === start).at(-1)!;
    if (typeof value === "number") r.answer.reject(new ChunkHttpError(`HTTP ${value}`, value));
    else r.answer.resolve({ text: value });
    await settle();
  };
  return {
    clock,
    owners,
    world,
    requests,
    store,
    writes,
    rows,
    toasts,
    events,
    streaming,
    startRecording,
    stopRecording,
    pressRecord,
    saved,
    persist,
    answer,
  };
}

beforeEach(() => useAppStore.setState({ activeJob: null, currentSessionId: null, isRecording: false }));

describe("CloudStreaming", () => {
  it("sends the chunk's bytes and shows the text of the recording that runs", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    t.streaming.onChunk(payload(0));
    await settle();
    expect(t.requests[0]!.bytes).toEqual([82, 73, 70, 70, 0]);
    await t.answer(0, "hej");
    expect(t.store.segments.map((s) => s.text)).toEqual(["hej"]);
    expect(owner.segments).toBe(t.store.segments);
    expect(t.store.processing).toEqual([]);
  });

  it("after the stop keeps finishing until the last chunk; once it has its row every answer is in it", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    t.streaming.onChunk(payload(0));
    t.stopRecording();
    t.streaming.onChunk(payload(15));
    await settle();
    expect(t.store.processing).toEqual([true]);
    await t.answer(15, "slut");
    expect(t.writes).toEqual([]);
    t.saved(owner, 41);
    await t.answer(0, "början");
    expect(t.writes).toEqual([[41, ["början", "slut"]]]);
    expect(t.store.processing).toEqual([true, false]);
    expect(owner.segments.map((s) => s.text)).toEqual(["början", "slut"]);
  });

  it("writes each chunk answered after the row exists at once, the rest still out", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    for (const start of [0, 15, 30]) t.streaming.onChunk(payload(start));
    t.stopRecording();
    await settle();
    t.saved(owner, 8);
    await t.answer(15, "andra");
    expect(t.writes).toEqual([[8, ["andra"]]]);
    await t.answer(0, "första");
    expect(t.writes.at(-1)).toEqual([8, ["första", "andra"]]);
    expect(t.streaming.isBusy(owner)).toBe(true);
  });

  it("shows one failure notice for a run of failures and re-arms it after a success", async () => {
    const t = setUp();
    t.startRecording(T0);
    const fail = async (start: number) => {
      t.streaming.onChunk(payload(start));
      for (let i = 0; i < 5; i++) {
        await settle();
        await t.answer(start, 503);
        await t.clock.advance(8_000);
      }
    };
    await fail(0);
    expect(t.requests).toHaveLength(5);
    expect(t.toasts).toEqual(["HTTP 503"]);
    expect(t.events).toEqual(['cloud_chunk_error {"speaker":"DU","message":"HTTP 503","attempts":5}']);
    await fail(15);
    expect(t.toasts).toHaveLength(1);
    t.streaming.onChunk(payload(30));
    await settle();
    await t.answer(30, "nu går det");
    await fail(45);
    expect(t.toasts).toHaveLength(2);
  });

  it("a new start while the stopped recording's chunks are in flight keeps their text in that recording", async () => {
    const t = setUp();
    const first = t.startRecording(T0);
    t.streaming.onChunk(payload(0));
    t.stopRecording();
    await settle();
    const second = t.startRecording(T0 + 120_000);
    t.store.segments = [];
    t.streaming.onChunk(payload(3, "MÖTET"));
    await settle();
    await t.answer(0, "gamla mötet");
    expect(first.segments.map((s) => s.text)).toEqual(["gamla mötet"]);
    expect(t.store.segments).toEqual([]);
    await t.answer(3, "nya mötet");
    expect(t.store.segments.map((s) => s.text)).toEqual(["nya mötet"]);
    expect(second.segments.map((s) => s.text)).toEqual(["nya mötet"]);
    t.saved(first, 7);
    await t.persist(first);
    expect(t.writes).toEqual([[7, ["gamla mötet"]]]);
  });

  it("a chunk that comes after the next press, before that start has answered, is the stopped recording's", async () => {
    const t = setUp();
    const first = t.startRecording(T0);
    t.stopRecording();
    const second = t.pressRecord(T0 + 120_000);
    t.streaming.onChunk(payload(40));
    await settle();
    t.owners.started(second, keyAt(T0 + 120_000));
    t.streaming.onChunk(payload(1));
    await settle();
    await t.answer(40, "sista ordet");
    await t.answer(1, "nytt möte");
    expect(first.segments.map((s) => s.text)).toEqual(["sista ordet"]);
    expect(second.segments.map((s) => s.text)).toEqual(["nytt möte"]);
    expect(t.store.segments.map((s) => s.text)).toEqual(["nytt möte"]);
  });

  it("a chunk answered after the separation at the stop takes its speakers and undoes none", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    for (const start of [0, 30]) t.streaming.onChunk(payload(start, "MÖTET"));
    t.stopRecording();
    await settle();
    t.saved(owner, 9);
    await t.answer(0, "tidigt ord");
    // The separation answered while the last chunk was still out (after the drain's limit).
    const turns = [
      { start: 0, end: 20, speaker: "MÖTET 1" },
      { start: 20, end: 60, speaker: "MÖTET 2" },
    ];
    owner.separation = turns;
    owner.segments = owner.segments.map((s) => ({ ...s, speaker: "MÖTET 1" }));
    await t.persist(owner);
    await t.answer(30, "sent ord");
    expect(t.rows.at(-1)).toEqual(["MÖTET 1: tidigt ord", "MÖTET 2: sent ord"]);
    expect(t.writes.every(([id]) => id === 9)).toBe(true);
  });

  it("a chunk still retried when its recording is deleted is dropped: nothing is written or shown", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    t.streaming.onChunk(payload(0));
    t.stopRecording();
    await settle();
    t.saved(owner, 12);
    await t.answer(0, 503);
    t.owners.releaseRecording(12);
    await t.clock.advance(8_000);
    expect(t.requests).toHaveLength(1);
    expect(owner.segments).toEqual([]);
    expect(t.writes).toEqual([]);
    expect(t.streaming.isBusy(owner)).toBe(false);
    t.streaming.onChunk(payload(15));
    expect(t.streaming.isBusy()).toBe(false);
  });

  it("another recording opened while chunks are in flight is never written", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    t.streaming.onChunk(payload(0));
    t.stopRecording();
    await settle();
    t.saved(owner, 12);
    useAppStore.setState({ activeJob: { id: 99 } as Recording, currentSessionId: "99" });
    t.store.segments = [];
    await t.answer(0, "mötet som stoppades");
    expect(t.store.segments).toEqual([]);
    expect(t.writes).toEqual([[12, ["mötet som stoppades"]]]);
    expect(owner.segments).toHaveLength(1);
  });

  it("a chunk answered before the recording has its row is written with the row's first write", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    t.streaming.onChunk(payload(0));
    t.stopRecording();
    await settle();
    await t.answer(0, "text");
    expect(t.writes).toEqual([]);
    expect(t.owners.bindRow("123", 5)).toBeNull();
    t.saved(owner, 5);
    await t.persist(owner);
    expect(t.writes).toEqual([[5, ["text"]]]);
  });

  it("a cancel drops what is queued and in flight, and ignores chunks until the next start", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    for (const start of [0, 15, 30, 45]) t.streaming.onChunk(payload(start));
    t.stopRecording();
    await settle();
    t.streaming.cancel();
    t.streaming.onChunk(payload(60));
    for (const start of [0, 15, 30]) await t.answer(start, "för sent");
    expect(t.requests.map((r) => r.start)).toEqual([0, 15, 30]);
    expect(owner.segments).toEqual([]);
    expect(t.store.segments).toEqual([]);
    expect(t.writes).toEqual([]);
    expect(t.store.processing).toEqual([false]);
    expect(t.streaming.isBusy()).toBe(false);
    t.startRecording(T0 + 60_000);
    t.streaming.onChunk(payload(0));
    expect(t.streaming.isBusy()).toBe(true);
  });

  it("waits for one recording's chunks", async () => {
    const t = setUp();
    const owner = t.startRecording(T0);
    t.streaming.onChunk(payload(0));
    let done = false;
    void t.streaming.waitFor(owner).then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    await t.answer(0, "klart");
    expect(done).toBe(true);
  });
});

describe("readCloudChunk", () => {
  it("keeps the bytes as they came", () => {
    const audio = new Uint8Array([1, 2, 3]);
    expect(readCloudChunk({ audio, speaker: "DU", start: 1, duration: 2 })?.audio).toBe(audio);
    expect([...readCloudChunk({ audio: new Uint8Array([4, 5]).buffer, speaker: "DU", start: 1 })!.audio]).toEqual([
      4, 5,
    ]);
    expect([...readCloudChunk({ audio: [6, 7], speaker: "MOLN", start: 0, duration: 1 })!.audio]).toEqual([6, 7]);
  });

  it.each([null, {}, { audio: "x", speaker: "DU", start: 0 }, { audio: [1], start: 0 }, { audio: [1], speaker: "DU" }])(
    "refuses %j",
    (p) => {
      expect(readCloudChunk(p)).toBeNull();
    },
  );
});
