import { describe, expect, it } from "vitest";
import type { LiveSegment } from "../stores/types";
import { FakeClock, held, settle } from "./fakeClock.testutil";
import { allNamedByHand, changedNames, elapsedRecordingSec, namingSignature } from "./liveNaming";
import { LiveNamingRunner, type SpeakerNames } from "./liveNamingRunner";
import { type RecordingOwner, RecordingOwners } from "./recordingOwners";

const seg = (speaker: string, text: string, start = 0, end = start + 5): LiveSegment => ({
  text,
  start_time: start,
  end_time: end,
  timestamp: start * 1000,
  speaker,
});

describe("naming helpers", () => {
  const turns = [
    { speaker: "DU", text: "hej", start: 0 },
    { speaker: "MÖTET 1", text: "hallå där", start: 5 },
  ];

  it("signs the transcript by its turns and text length", () => {
    expect(namingSignature(turns)).toBe("2:12");
    expect(namingSignature([])).toBe("0:0");
  });

  it.each([
    [{ DU: "Eva", "MÖTET 1": "Bo" }, [], true],
    [{ DU: "Eva", "MÖTET 1": "Bo" }, ["MÖTET 1"], false],
    [{ DU: "Eva" }, [], false],
  ])("all named by hand in %j with auto keys %j: %s", (map, auto, result) => {
    expect(allNamedByHand(turns, map, auto)).toBe(result);
  });

  it("counts changed names and the latest transcript time", () => {
    expect(changedNames({ DU: "Eva" }, { DU: "Eva", "MÖTET 1": "Bo" })).toBe(1);
    expect(changedNames({ DU: "Eva" }, { DU: "Adam" })).toBe(1);
    expect(changedNames({ DU: "Eva" }, { DU: "Eva" })).toBe(0);
    expect(elapsedRecordingSec([{ start_time: 3, end_time: 92.6 }, { start_time: 95.2 }, {}])).toBe(95);
    expect(elapsedRecordingSec([])).toBe(0);
  });
});

function setUp() {
  const clock = new FakeClock();
  const owners = new RecordingOwners();
  let names: SpeakerNames = { map: {}, autoKeys: [] };
  const requests: { segments: LiveSegment[]; answer: ReturnType<typeof held<Record<string, string> | null>> }[] = [];
  const events: [string, Record<string, unknown> | undefined][] = [];
  const logged: string[] = [];
  const world = { allowed: true, token: "tok" as string | null };
  const runner = new LiveNamingRunner({
    isAllowed: () => world.allowed,
    runningOwner: () => owners.running(),
    getToken: () => world.token,
    identify: (segments) => {
      const answer = held<Record<string, string> | null>();
      requests.push({ segments, answer });
      return answer.promise;
    },
    getNames: () => names,
    setNames: (n) => {
      names = n;
    },
    capture: (event, props) => events.push([event, props]),
    log: (m) => logged.push(m),
    clock,
  });
  return {
    clock,
    owners,
    runner,
    requests,
    events,
    logged,
    world,
    names: () => names,
    setNames: (n: SpeakerNames) => {
      names = n;
    },
    answer: async (value: Record<string, string> | null | Error) => {
      const r = requests.at(-1)!;
      if (value instanceof Error) r.answer.reject(value);
      else r.answer.resolve(value);
      await settle();
    },
  };
}

const talk = (owner: RecordingOwner) => {
  owner.segments = [seg("DU", "hej allihopa", 0, 4), seg("MÖTET 1", "hej Eva", 4, 88.6)];
};

describe("LiveNamingRunner", () => {
  it("keeps a name given by hand and applies one for an unnamed speaker", async () => {
    const t = setUp();
    talk(t.owners.begin(0));
    t.setNames({ map: { DU: "Eva" }, autoKeys: [] });
    void t.runner.run();
    expect(t.requests).toHaveLength(1);
    await t.answer({ DU: "Adam", "MÖTET 1": "Bo" });
    expect(t.names()).toEqual({ map: { DU: "Eva", "MÖTET 1": "Bo" }, autoKeys: ["MÖTET 1"] });
    expect(t.events).toEqual([["live_speaker_named", { speaker_count: 1, elapsed_recording_sec: 89 }]]);
  });

  it("asks again only when the transcript changed", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    talk(owner);
    void t.runner.run();
    await t.answer(null);
    await t.runner.run();
    expect(t.requests).toHaveLength(1);
    owner.segments = [...owner.segments, seg("MÖTET 1", "och mer", 90)];
    void t.runner.run();
    expect(t.requests).toHaveLength(2);
  });

  it("skips without asking when every speaker was named by hand, when nothing was said, or without a token", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    await t.runner.run();
    owner.segments = [seg("MOLN", "blandat"), seg("DU", "   ")];
    await t.runner.run();
    talk(owner);
    t.world.token = null;
    await t.runner.run();
    t.world.token = "tok";
    t.setNames({ map: { DU: "Eva", "MÖTET 1": "Bo" }, autoKeys: [] });
    await t.runner.run();
    t.setNames({ map: {}, autoKeys: [] });
    await t.runner.run();
    expect(t.requests).toHaveLength(0);
    t.world.allowed = false;
    owner.segments = [...owner.segments, seg("DU", "ny text", 100)];
    await t.runner.run();
    expect(t.requests).toHaveLength(0);
  });

  it("merges no names into a recording started while the request ran", async () => {
    const t = setUp();
    talk(t.owners.begin(0));
    void t.runner.run();
    t.owners.begin(120_000);
    t.setNames({ map: {}, autoKeys: [] });
    await t.answer({ "MÖTET 1": "Bo" });
    expect(t.names()).toEqual({ map: {}, autoKeys: [] });
    expect(t.events).toEqual([]);
  });

  it("runs one at a time, every 90 s, and logs a failure", async () => {
    const t = setUp();
    const owner = t.owners.begin(0);
    talk(owner);
    const stop = t.runner.schedule();
    await t.clock.advance(89_999);
    expect(t.requests).toHaveLength(0);
    await t.clock.advance(1);
    expect(t.requests).toHaveLength(1);
    owner.segments = [...owner.segments, seg("DU", "mer", 100)];
    await t.clock.advance(90_000);
    expect(t.requests).toHaveLength(1);
    await t.answer(new Error("offline"));
    expect(t.logged).toEqual(["Live-namngivning misslyckades:"]);
    await t.clock.advance(90_000);
    expect(t.requests).toHaveLength(2);
    stop();
    owner.segments = [...owner.segments, seg("DU", "ännu mer", 200)];
    await t.answer(null);
    await t.clock.advance(180_000);
    expect(t.requests).toHaveLength(2);
  });
});
