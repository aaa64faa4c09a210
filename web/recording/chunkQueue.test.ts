import { describe, expect, it } from "vitest";
import { insertChunkSegment, segmentFromChunk, type CloudChunk } from "./chunkSegments";
import { ChunkQueue } from "./chunkQueue";
import { FakeClock, held, settle } from "./fakeClock.testutil";
import { type RecordingOwner, RecordingOwners } from "./recordingOwners";

const chunk = (start: number, speaker = "DU"): CloudChunk => ({
  audio: new Uint8Array([start]),
  speaker,
  start,
  duration: 15,
});

// A queue whose requests the test answers one by one, by the chunk's start.
function setUp() {
  const clock = new FakeClock();
  const owners = new RecordingOwners();
  const answers = new Map<number, ReturnType<typeof held<string>>>();
  const started: number[] = [];
  const idle: RecordingOwner[] = [];
  const logged: string[] = [];
  const queue = new ChunkQueue({
    clock,
    log: (message) => logged.push(message),
    onOwnerIdle: (owner) => idle.push(owner),
    handle: async (c, owner, isStale) => {
      started.push(c.start);
      const answer = held<string>();
      answers.set(c.start, answer);
      const text = await answer.promise;
      if (isStale()) return;
      owner.segments = insertChunkSegment(owner.segments, segmentFromChunk(c, text)) ?? owner.segments;
    },
  });
  const answer = async (start: number, text = `text ${start}`) => {
    answers.get(start)!.resolve(text);
    await settle();
  };
  return { clock, owners, queue, started, idle, logged, answer, answers };
}

const texts = (owner: RecordingOwner) => owner.segments.map((s) => s.text);

describe("ChunkQueue", () => {
  it("runs three chunks at once and starts the next as one ends", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    for (const start of [0, 15, 30, 45, 60]) t.queue.add(chunk(start), owner);
    await settle();
    expect(t.started).toEqual([0, 15, 30]);
    expect(t.queue.inFlightCount).toBe(3);
    await t.answer(0);
    expect(t.started).toEqual([0, 15, 30, 45]);
    await t.answer(30);
    expect(t.started).toEqual([0, 15, 30, 45, 60]);
    for (const start of [15, 45, 60]) await t.answer(start);
    expect(t.queue.isBusy()).toBe(false);
    expect(texts(owner)).toEqual(["text 0", "text 15", "text 30", "text 45", "text 60"]);
  });

  it("keeps time order when answers come in the order 30, 0, 15", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    for (const start of [0, 15, 30]) t.queue.add(chunk(start), owner);
    await settle();
    for (const start of [30, 0, 15]) await t.answer(start);
    expect(texts(owner)).toEqual(["text 0", "text 15", "text 30"]);
    expect(t.idle).toEqual([owner]);
  });

  it("lets a stopped recording's chunks finish into its own list after a new start", async () => {
    const t = setUp();
    const first = t.owners.begin(1_000);
    t.queue.add(chunk(0), first);
    t.queue.add(chunk(15), first);
    await settle();
    t.queue.reset();
    const second = t.owners.begin(90_000);
    t.queue.add(chunk(100, "MÖTET"), second);
    await settle();
    await t.answer(15, "gamla mötet slut");
    await t.answer(0, "gamla mötet början");
    expect(texts(first)).toEqual(["gamla mötet början", "gamla mötet slut"]);
    expect(t.idle).toEqual([first]);
    expect(t.queue.isBusy(first)).toBe(false);
    expect(t.queue.isBusy(second)).toBe(true);
    await t.answer(100, "nya mötet");
    expect(texts(second)).toEqual(["nya mötet"]);
    expect(t.idle).toEqual([first, second]);
  });

  it("waits for one owner's chunks only, or until the limit", async () => {
    const t = setUp();
    const first = t.owners.begin(0);
    t.queue.add(chunk(0), first);
    const second = t.owners.begin(50_000);
    t.queue.add(chunk(5), second);
    await settle();
    let firstDone = false;
    void t.queue.waitFor(first).then(() => (firstDone = true));
    let secondDone = false;
    void t.queue.waitFor(second, 10_000).then(() => (secondDone = true));
    await t.answer(0);
    expect([firstDone, secondDone]).toEqual([true, false]);
    await t.clock.advance(10_000);
    expect(secondDone).toBe(true);
    await expect(t.queue.waitFor(first)).resolves.toBeUndefined();
  });

  it("makes the work stale on cancel and takes no chunks until the next reset", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    for (const start of [0, 15, 30, 45]) t.queue.add(chunk(start), owner);
    await settle();
    t.queue.cancel();
    expect(t.queue.add(chunk(60), owner)).toBe(false);
    for (const start of [0, 15, 30]) await t.answer(start);
    expect(t.started).toEqual([0, 15, 30]);
    expect(owner.segments).toEqual([]);
    expect(t.idle).toEqual([]);
    expect(t.queue.isBusy()).toBe(false);
    t.queue.reset();
    expect(t.queue.add(chunk(75), owner)).toBe(true);
  });

  it("stops everything at the end of the page", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    for (const start of [0, 15, 30, 45]) t.queue.add(chunk(start), owner);
    await settle();
    let waited = false;
    void t.queue.waitFor(owner).then(() => (waited = true));
    t.queue.dispose();
    await settle();
    expect(waited).toBe(true);
    await t.answer(0);
    expect(t.started).toEqual([0, 15, 30]);
    expect(owner.segments).toEqual([]);
    expect(t.idle).toEqual([]);
    expect(t.queue.add(chunk(60), owner)).toBe(false);
  });

  it("logs a handler that throws and goes on", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    const q = new ChunkQueue({
      clock: t.clock,
      log: (m) => t.logged.push(m),
      onOwnerIdle: (o) => t.idle.push(o),
      handle: (c) => (c.start === 0 ? Promise.reject(new Error("boom")) : Promise.resolve()),
    });
    q.add(chunk(0), owner);
    q.add(chunk(15), owner);
    await settle();
    expect(t.logged).toEqual(["Cloud chunk handler threw:"]);
    expect(t.idle).toEqual([owner]);
  });

  it("shows the failure notice once per run of failures", () => {
    const t = setUp();
    expect([t.queue.noteFailure(), t.queue.noteFailure()]).toEqual([true, false]);
    t.queue.noteSuccess();
    expect(t.queue.noteFailure()).toBe(true);
    t.queue.reset();
    expect(t.queue.noteFailure()).toBe(true);
  });

  it("keeps the chunk's bytes as they came", async () => {
    const seen: Uint8Array[] = [];
    const clock = new FakeClock();
    const q = new ChunkQueue({
      clock,
      log: () => {},
      onOwnerIdle: () => {},
      handle: async (c) => void seen.push(c.audio),
    });
    const audio = new Uint8Array([82, 73, 70, 70, 0, 255]);
    q.add({ audio, speaker: "DU", start: 0, duration: 1 }, new RecordingOwners().begin(0));
    await settle();
    expect(seen[0]).toBe(audio);
  });
});
