import { describe, expect, it } from "vitest";
import type { LiveTurn } from "./diarizationTurns";
import { FakeClock, held, settle } from "./fakeClock.testutil";
import { type LiveGrant, LiveSeparationRunner, type LiveSocket, type LiveSocketHandlers } from "./liveSeparationRunner";

class FakeSocket implements LiveSocket {
  isOpen = false;
  sent: (ArrayBuffer | string)[] = [];
  closedWith: (number | undefined)[] = [];
  constructor(
    readonly url: string,
    readonly handlers: LiveSocketHandlers,
  ) {}
  send(data: ArrayBuffer | string) {
    this.sent.push(data);
  }
  close(code?: number) {
    this.closedWith.push(code);
    this.isOpen = false;
  }
  open() {
    this.isOpen = true;
    this.handlers.onOpen();
  }
  serverClose(code: number | null = 1006) {
    this.isOpen = false;
    this.handlers.onClose(code);
  }
  message(type: string, speaker: string, timestamp: number) {
    this.handlers.onMessage(JSON.stringify({ type, data: { speaker, timestamp } }));
  }
}

const grant = (id: string): LiveGrant => ({ granted: true, id, url: `ws://127.0.0.1:47613/live/${id}`, reason: null });

function setUp() {
  const clock = new FakeClock();
  const world = {
    eligible: true,
    token: "tok" as string | null,
    generation: 1 as number | null,
    startedAt: clock.now(),
  };
  const mints: ReturnType<typeof held<LiveGrant>>[] = [];
  const sockets: FakeSocket[] = [];
  const reconciled: string[] = [];
  const modes: boolean[] = [];
  const events: [string, Record<string, unknown> | undefined][] = [];
  const applied: [LiveTurn[], number][] = [];
  const logged: string[] = [];
  let refuseSockets = false;
  const runner = new LiveSeparationRunner({
    isEligible: () => world.eligible,
    getToken: () => world.token,
    runningGeneration: () => world.generation,
    recordingTimeSec: () => (clock.now() - world.startedAt) / 1000,
    mint: () => {
      const m = held<LiveGrant>();
      mints.push(m);
      return m.promise;
    },
    reconcile: async (id) => void reconciled.push(id),
    setLiveMode: async (enabled) => void modes.push(enabled),
    openSocket: (url, handlers) => {
      if (refuseSockets) throw new Error("connection refused");
      const socket = new FakeSocket(url, handlers);
      sockets.push(socket);
      return socket;
    },
    applyTurns: (turns, generation) => applied.push([turns, generation]),
    isHidden: () => false,
    capture: (event, props) => events.push([event, props]),
    log: (message) => logged.push(message),
    clock,
  });
  const names = () => events.map(([e]) => e);
  return {
    clock,
    world,
    mints,
    sockets,
    reconciled,
    modes,
    events,
    names,
    applied,
    logged,
    runner,
    refuse: (v: boolean) => {
      refuseSockets = v;
    },
    // Answers the latest mint and lets its continuation run.
    answerMint: async (g: LiveGrant | Error) => {
      const m = mints[mints.length - 1]!;
      if (g instanceof Error) m.reject(g);
      else m.resolve(g);
      await settle();
    },
  };
}

describe("LiveSeparationRunner", () => {
  it("opens a socket on a grant, sends frames as floats and relabels on turns", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s1"));
    expect(t.names()).toEqual(["live_diarize_started"]);
    expect(t.modes).toEqual([true]);
    expect(t.sockets).toHaveLength(1);
    t.runner.onFrame(new Float32Array(1_600).fill(0.25));
    expect(t.sockets[0]!.sent).toEqual([]);
    t.sockets[0]!.open();
    t.runner.onFrame(new Float32Array(1_600).fill(0.25));
    const frame = t.sockets[0]!.sent[0] as ArrayBuffer;
    expect(frame.byteLength).toBe(6_400);
    expect(new DataView(frame).getFloat32(6_396, true)).toBe(0.25);
    t.sockets[0]!.message("diarization_speaker_start", "A", 1);
    t.sockets[0]!.message("diarization_speaker_end", "A", 3);
    expect(t.applied).toHaveLength(1);
    expect(t.applied[0]![0][0]).toMatchObject({ speaker: "MÖTET 1", start: 1.1, end: 3.1 });
    expect(t.applied[0]![1]).toBe(1);
    t.runner.stop();
    expect(t.sockets[0]!.sent.at(-1)).toBe('{"type":"end_of_stream"}');
    expect(t.sockets[0]!.closedWith).toEqual([1000]);
    expect(t.modes).toEqual([true, false]);
    expect(t.reconciled).toEqual(["s1"]);
  });

  it("does nothing when not eligible or without a token", async () => {
    for (const change of [{ eligible: false }, { token: null }, { generation: null }]) {
      const t = setUp();
      Object.assign(t.world, change);
      await t.runner.start();
      expect([t.mints.length, t.modes.length, t.events.length]).toEqual([0, 0, 0]);
    }
  });

  it.each([
    ["a refusal", { granted: false, id: null, url: null, reason: "rate_limited" }, "rate_limited"],
    ["an answer without a reason", { granted: false, id: null, url: null, reason: null }, "not_granted"],
    ["a mint error", new Error("500"), "error"],
  ])("degrades on %s", async (_name, answer, reason) => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(answer as LiveGrant | Error);
    expect(t.events).toEqual([["live_diarize_degraded", { reason }]]);
    expect(t.sockets).toEqual([]);
    expect(t.modes).toEqual([]);
  });

  it("reconciles a grant that comes after the recording stopped, and opens no socket", async () => {
    const t = setUp();
    void t.runner.start();
    t.world.generation = null;
    t.runner.stop();
    await t.answerMint(grant("late"));
    expect(t.reconciled).toEqual(["late"]);
    expect(t.sockets).toEqual([]);
    expect(t.names()).toEqual([]);
  });

  it("a stop and a new start during a mint give one socket and reconcile every grant", async () => {
    const t = setUp();
    void t.runner.start();
    t.world.generation = null;
    t.runner.stop();
    t.world.generation = 2;
    void t.runner.start();
    expect(t.mints).toHaveLength(2);
    t.mints[0]!.resolve(grant("old"));
    await settle();
    t.mints[1]!.resolve(grant("new"));
    await settle();
    expect(t.sockets.map((s) => s.url)).toEqual(["ws://127.0.0.1:47613/live/new"]);
    expect(t.reconciled).toEqual(["old"]);
    t.runner.stop();
    expect(t.reconciled).toEqual(["old", "new"]);
  });

  it("a second start while a mint for the same recording runs makes no second mint", async () => {
    const t = setUp();
    void t.runner.start();
    void t.runner.start();
    expect(t.mints).toHaveLength(1);
  });

  it("reconnects after a close with a new session, with a longer wait after each quick failure", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s1"));
    t.sockets[0]!.open();
    await t.clock.advance(70_000);
    t.sockets[0]!.serverClose(1006);
    expect(t.reconciled).toEqual(["s1"]);
    expect(t.events.at(-1)).toEqual([
      "live_diarize_reconnect",
      { hidden: false, close_code: 1006, session_index: 0, elapsed_sec: 0 },
    ]);
    await t.clock.advance(599);
    expect(t.mints).toHaveLength(1);
    await t.clock.advance(1);
    expect(t.mints).toHaveLength(2);
    await t.answerMint(grant("s2"));
    expect(t.sockets).toHaveLength(2);
    t.sockets[1]!.serverClose(1011);
    await t.clock.advance(1_199);
    expect(t.mints).toHaveLength(2);
    await t.clock.advance(1);
    expect(t.mints).toHaveLength(3);
    await t.answerMint(grant("s3"));
    t.sockets[2]!.open();
    t.sockets[2]!.message("diarization_speaker_start", "A", 0.5);
    t.sockets[2]!.message("diarization_speaker_end", "A", 1);
    expect(t.applied.at(-1)![0][0]!.speaker).toBe("MÖTET 1");
    expect(t.reconciled).toEqual(["s1", "s2"]);
  });

  it("keeps counting frames that come while no socket is open", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s1"));
    t.sockets[0]!.open();
    for (let i = 0; i < 10; i++) t.runner.onFrame([0.1]);
    t.sockets[0]!.serverClose(1006);
    for (let i = 0; i < 20; i++) t.runner.onFrame([0.1]);
    await t.clock.advance(600);
    await t.answerMint(grant("s2"));
    t.sockets[1]!.open();
    t.sockets[1]!.message("diarization_speaker_start", "A", 0);
    t.sockets[1]!.message("diarization_speaker_end", "A", 1);
    expect(t.sockets[0]!.sent).toHaveLength(10);
    const turn = t.applied.at(-1)![0][0]!;
    expect(turn.start).toBeCloseTo(3, 10);
  });

  it("degrades after 20 re-mints that fail", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s1"));
    t.sockets[0]!.open();
    await t.clock.advance(10_000);
    t.sockets[0]!.serverClose(1006);
    for (let i = 0; i < 20; i++) {
      await t.clock.advance(30_000);
      await t.answerMint(new Error("mint failed"));
    }
    expect(t.mints).toHaveLength(21);
    expect(t.events.at(-1)).toEqual(["live_diarize_degraded", { reason: "error" }]);
    expect(t.runner.isActive).toBe(false);
    expect(t.logged.filter((l) => l === "Live-diarize: re-mint misslyckades:")).toHaveLength(20);
    // The same recording is not started again once separation gave up on it.
    void t.runner.start();
    expect(t.mints).toHaveLength(21);
    await t.clock.advance(60_000);
    expect(t.mints).toHaveLength(21);
  });

  it("counts sockets that the service closes at once, and an address that cannot be reached", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s0"));
    for (let i = 1; i < 20; i++) {
      t.sockets.at(-1)!.open();
      t.sockets.at(-1)!.serverClose(1008);
      await t.clock.advance(30_000);
      await t.answerMint(grant(`s${i}`));
    }
    expect(t.runner.isActive).toBe(true);
    t.sockets.at(-1)!.serverClose(null);
    expect(t.events.at(-1)).toEqual(["live_diarize_degraded", { reason: "error" }]);
    expect(t.runner.isActive).toBe(false);
    expect(t.reconciled).toHaveLength(20);

    const u = setUp();
    u.refuse(true);
    void u.runner.start();
    await u.answerMint(grant("unreachable"));
    expect(u.logged).toEqual(["Live-diarize: kunde inte öppna WebSocket:"]);
    expect(u.reconciled).toEqual(["unreachable"]);
    expect(u.runner.isActive).toBe(true);
    await u.clock.advance(600);
    expect(u.mints).toHaveLength(2);
  });

  it("stops after 50 sockets in one recording", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s0"));
    for (let i = 1; i <= 50 && t.runner.isActive; i++) {
      t.sockets.at(-1)!.open();
      await t.clock.advance(61_000);
      t.sockets.at(-1)!.serverClose(1001);
      await t.clock.advance(600);
      if (t.runner.isActive) await t.answerMint(grant(`s${i}`));
    }
    expect(t.sockets).toHaveLength(50);
    expect(t.events.at(-1)).toEqual(["live_diarize_degraded", { reason: "error" }]);
  });

  it("stops at a close when the recording no longer qualifies, and ignores a close after stop", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s1"));
    t.sockets[0]!.open();
    t.world.eligible = false;
    t.sockets[0]!.serverClose(1006);
    expect(t.runner.isActive).toBe(false);
    await t.clock.advance(5_000);
    expect(t.mints).toHaveLength(1);

    const u = setUp();
    void u.runner.start();
    await u.answerMint(grant("s1"));
    u.sockets[0]!.open();
    u.runner.stop();
    u.sockets[0]!.serverClose(1000);
    expect(u.names()).toEqual(["live_diarize_started"]);
    expect(u.reconciled).toEqual(["s1"]);
  });

  it("reconciles a re-mint grant that comes after the stop", async () => {
    const t = setUp();
    void t.runner.start();
    await t.answerMint(grant("s1"));
    t.sockets[0]!.serverClose(1006);
    await t.clock.advance(600);
    t.runner.stop();
    await t.answerMint(grant("s2"));
    expect(t.sockets).toHaveLength(1);
    expect(t.reconciled).toEqual(["s1", "s2"]);
  });
});
