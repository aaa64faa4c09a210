import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";
import type { LiveSegment } from "../stores/types";
import { FakeClock, held, settle } from "./fakeClock.testutil";
import type { ChunkAnswer } from "./chunkRetry";
import type { CloudChunk } from "./chunkSegments";

type Modules = {
  session: typeof import("./recordingSession");
  marker: typeof import("./recordingMarker");
  app: typeof import("../stores/useAppStore");
  auth: typeof import("../stores/useAuthStore");
  transcript: typeof import("../stores/useTranscriptionStore");
  settings: typeof import("../stores/useSettingsStore");
};

let bridge: FakeBridge;
let m: Modules;

beforeEach(async () => {
  installMemoryStorage();
  bridge = installFakeBridge();
  vi.resetModules();
  m = {
    session: await import("./recordingSession"),
    marker: await import("./recordingMarker"),
    app: await import("../stores/useAppStore"),
    auth: await import("../stores/useAuthStore"),
    transcript: await import("../stores/useTranscriptionStore"),
    settings: await import("../stores/useSettingsStore"),
  };
  // Streamed recordings: their chunks' text is the page's to write.
  m.settings.useSettingsStore.setState({ recordingMode: "cloud" });
  m.auth.useAuthStore.getState().setSession("tok", { id: "u1", email: "a@b.se" }, Math.floor(Date.now() / 1000) + 3600);
});
afterEach(() => bridge.uninstall());

const chunk = (start: number, speaker = "MÖTET"): CloudChunk => ({
  audio: new Uint8Array([1, 2, 3]),
  speaker,
  start,
  duration: 15,
});
const texts = (list: LiveSegment[]) => list.map((s) => s.text);

function makeSession(clock: FakeClock) {
  const answers: ReturnType<typeof held<ChunkAnswer>>[] = [];
  const session = m.session.createRecordingSession({
    clock,
    capture: () => undefined,
    log: () => undefined,
    marker: new m.marker.RecordingMarker({
      storage: localStorage,
      now: () => clock.now(),
      capture: () => undefined,
      version: "1",
      runId: "r",
    }),
    transcribe: () => {
      const answer = held<ChunkAnswer>();
      answers.push(answer);
      return answer.promise;
    },
    online: () => true,
  });
  return { session, answers, close: session.openStreaming() };
}

describe("the recording session", () => {
  it("writes a stopped recording's late chunk only into its own list and row", async () => {
    const clock = new FakeClock(Date.now());
    const { session, answers, close } = makeSession(clock);
    m.app.useAppStore.getState().setEffectiveMode("cloud");
    await session.toggle.toggle();
    const first = session.owners.running()!;
    session.streaming!.onChunk(chunk(0));
    await settle();
    await session.toggle.toggle();
    expect(m.transcript.useTranscriptionStore.getState().isProcessing).toBe(true);

    // It is saved as recording 5 (the row's event carries its session key); the user opens
    // recording 77 meanwhile.
    expect(first.sessionKey).toMatch(/^\d+$/);
    expect(session.ownerOfRow({ id: 5, session_key: first.sessionKey })).toBe(first);
    m.app.useAppStore.getState().setSession("/rec/77.wav", "77");
    m.transcript.useTranscriptionStore
      .getState()
      .setSegments([{ text: "möte 77", start_time: 0, end_time: 1, timestamp: 0, speaker: "DU" }]);

    answers[0]!.resolve({ text: "sent svar" });
    await settle();
    await vi.waitFor(() => expect(bridge.callsOf("update_recording_segments")).toHaveLength(1));
    expect(bridge.callsOf("update_recording_segments")[0]).toEqual({
      recordingId: 5,
      segments: [{ start_time: 0, end_time: 15, text: "sent svar", speaker: "MÖTET" }],
    });
    expect(texts(first.segments)).toEqual(["sent svar"]);
    expect(texts(m.transcript.useTranscriptionStore.getState().segments)).toEqual(["möte 77"]);
    expect(m.transcript.useTranscriptionStore.getState().isProcessing).toBe(false);
    close();
  });

  it("keeps chunks of the stopped recording going after a new start, into the old list", async () => {
    const clock = new FakeClock(Date.now());
    const { session, answers, close } = makeSession(clock);
    await session.toggle.toggle();
    const first = session.owners.running()!;
    session.streaming!.onChunk(chunk(0, "DU"));
    await settle();
    await session.toggle.toggle();
    await session.toggle.toggle();
    const second = session.owners.running()!;
    expect(second).not.toBe(first);
    session.streaming!.onChunk(chunk(0));
    await settle();
    answers[1]!.resolve({ text: "nytt möte" });
    answers[0]!.resolve({ text: "förra mötet" });
    await settle();
    expect(texts(first.segments)).toEqual(["förra mötet"]);
    expect(texts(second.segments)).toEqual(["nytt möte"]);
    expect(texts(m.transcript.useTranscriptionStore.getState().segments)).toEqual(["nytt möte"]);
    close();
  });

  // A "recording-failed" event names its session by this key: a late one of an earlier session
  // must not stop the recording running now.
  it("knows the key start_recording answered for the running recording, and none after its stop", async () => {
    const clock = new FakeClock(Date.now());
    const { session, close } = makeSession(clock);
    bridge.answer("start_recording", "1700000000000001");
    await session.toggle.toggle();
    expect(session.runningSessionKey).toBe("1700000000000001");
    await session.toggle.toggle();
    expect(session.runningSessionKey).toBeNull();
    bridge.answer("start_recording", "1700000000000002");
    await session.toggle.toggle();
    expect(session.runningSessionKey).toBe("1700000000000002");
    close();
  });
});
