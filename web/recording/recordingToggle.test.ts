import { describe, expect, it } from "vitest";
import { held, settle } from "./fakeClock.testutil";
import { RecordingOwners } from "./recordingOwners";
import { transcriptionErrorText } from "./recordingTexts";
import { RecordingToggle, type ToggleSteps } from "./recordingToggle";

function setUp(decision = { streaming: true, mergeChannels: false }) {
  const calls: string[] = [];
  const world = { recording: false, now: 1_000, markerAt: null as number | null };
  const commands = new Map<string, ReturnType<typeof held<unknown>>>();
  const command = (name: string) => () => {
    calls.push(name);
    const h = held<unknown>();
    commands.set(name, h);
    return h.promise;
  };
  const owners = new RecordingOwners();
  const s: ToggleSteps = {
    isRecording: () => world.recording,
    decide: () => decision,
    owners,
    resetCloudStreaming: () => calls.push("reset streaming"),
    setCloudMode: (c, m) => {
      calls.push(`set_cloud_mode ${c} ${m}`);
      const h = held<unknown>();
      commands.set("set_cloud_mode", h);
      return h.promise;
    },
    setCloudStreamingActive: (v) => calls.push(`streaming ${v}`),
    startRecording: command("start_recording") as () => Promise<string | null>,
    stopRecording: command("stop_recording"),
    marker: {
      started: () => {
        calls.push("marker started");
        world.markerAt = world.now;
      },
      stopped: () => calls.push("marker stopped"),
      current: () => (world.markerAt === null ? null : { started_at: world.markerAt }),
    },
    clearSegments: () => calls.push("clear segments"),
    began: (at) => {
      calls.push(`began ${at}`);
      world.recording = true;
    },
    clearForNewRecording: () => calls.push("clear job"),
    ended: () => {
      calls.push("ended");
      world.recording = false;
    },
    setProcessing: (v) => calls.push(`processing ${v}`),
    reportFailure: (e) => calls.push(`toast ${transcriptionErrorText(e)}`),
    capture: (event, props) => calls.push(`${event} ${JSON.stringify(props)}`),
    log: (m) => calls.push(`log ${m}`),
    now: () => world.now,
  };
  return { calls, world, commands, owners, toggle: new RecordingToggle(s) };
}

describe("RecordingToggle", () => {
  it("starts in order; the recording's owner takes the marker's start and the start's session key", async () => {
    const t = setUp();
    const done = t.toggle.toggle();
    t.commands.get("set_cloud_mode")!.resolve(null);
    await settle();
    expect(t.owners.running()?.sessionKey).toBeNull();
    t.world.now = 1_250;
    t.commands.get("start_recording")!.resolve("1250000");
    await done;
    expect(t.calls).toEqual([
      "reset streaming",
      "set_cloud_mode true false",
      "streaming true",
      "start_recording",
      'recording_started {"mode":"cloud"}',
      "marker started",
      "clear segments",
      "began 1250",
      "clear job",
    ]);
    expect(t.owners.running()?.startedAt).toBe(1_250);
    expect(t.owners.running()?.sessionKey).toBe("1250000");
    expect(t.owners.running()?.streamed).toBe(true);
    expect(t.owners.bindRow("1250000", 4)).toBe(t.owners.running());
  });

  it("goes on when set_cloud_mode fails, and reports a local start", async () => {
    const t = setUp({ streaming: false, mergeChannels: true });
    const done = t.toggle.toggle();
    t.commands.get("set_cloud_mode")!.reject(new Error("x"));
    await settle();
    t.commands.get("start_recording")!.resolve(null);
    await done;
    expect(t.calls).toContain("log set_cloud_mode failed:");
    expect(t.calls).toContain('recording_started {"mode":"local"}');
  });

  it("a failed start leaves the marker and the transcript alone and shows the error", async () => {
    const t = setUp();
    const done = t.toggle.toggle();
    t.commands.get("set_cloud_mode")!.resolve(null);
    await settle();
    t.commands.get("start_recording")!.reject(new Error("Ingen mikrofon"));
    await done;
    expect(t.calls.slice(3)).toEqual([
      "start_recording",
      "log Failed to toggle recording:",
      "ended",
      "toast Transkriberingsfel: Ingen mikrofon",
    ]);
    expect(t.owners.running()).toBeNull();
    expect(t.toggle.isBusy).toBe(false);
  });

  it("ignores a second press while the start is awaited", async () => {
    const t = setUp();
    const first = t.toggle.toggle();
    await t.toggle.toggle();
    t.commands.get("set_cloud_mode")!.resolve(null);
    await settle();
    await t.toggle.toggle();
    t.commands.get("start_recording")!.resolve(null);
    await first;
    expect(t.calls.filter((c) => c === "start_recording")).toHaveLength(1);
    expect(t.calls.filter((c) => c === "marker started")).toHaveLength(1);
  });

  it("stops in order and ends the owner's run", async () => {
    const t = setUp();
    const start = t.toggle.toggle();
    t.commands.get("set_cloud_mode")!.resolve(null);
    await settle();
    t.commands.get("start_recording")!.resolve(null);
    await start;
    t.calls.length = 0;
    const owner = t.owners.running()!;
    const stop = t.toggle.toggle();
    await t.toggle.toggle();
    t.commands.get("stop_recording")!.resolve(null);
    await stop;
    expect(t.calls).toEqual(["stop_recording", "marker stopped", "ended", "processing true"]);
    expect(owner.running).toBe(false);
  });

  it("a failed stop shows the error and the bar is ready", async () => {
    const t = setUp();
    t.world.recording = true;
    const stop = t.toggle.toggle();
    t.commands.get("stop_recording")!.reject("kraschade");
    await stop;
    expect(t.calls).toEqual([
      "stop_recording",
      "log Failed to toggle recording:",
      "ended",
      "toast Transkriberingsfel: kraschade",
    ]);
    expect(t.world.recording).toBe(false);
  });
});

describe("transcriptionErrorText", () => {
  it.each([
    [new Error("Ingen mikrofon"), "Transkriberingsfel: Ingen mikrofon"],
    ["kraschade", "Transkriberingsfel: kraschade"],
    [new Error(""), "Transkriberingsfel: Okänt fel"],
    [null, "Transkriberingsfel: Okänt fel"],
  ])("%s", (error, text) => {
    expect(transcriptionErrorText(error)).toBe(text);
  });
});
