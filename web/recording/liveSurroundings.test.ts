import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../native/fakeBridge.testutil";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";
import type { LiveSegment } from "../stores/types";
import { FakeClock, settle } from "./fakeClock.testutil";
import type { LiveSocket, LiveSocketHandlers } from "./liveSeparationRunner";

vi.mock("../cloud/api", () => ({
  mintLiveSession: vi.fn(async () => ({
    granted: true,
    id: "s1",
    url: "ws://127.0.0.1:47613/ws/live/s1",
    reason: null,
  })),
  reconcileLiveSession: vi.fn(async () => ({})),
}));

installMemoryStorage({});
const { useAppStore } = await import("../stores/useAppStore");
const { useAuthStore } = await import("../stores/useAuthStore");
const { useRemoteConfigStore } = await import("../stores/remoteConfigStore");
const { useTranscriptionStore } = await import("../stores/useTranscriptionStore");
const { runningOwner } = await import("./liveSurroundings");
const { getRecordingSession } = await import("./recordingSession");
const { createLiveSeparation } = await import("./useLiveSpeakerSeparation");

const seg = (speaker: string, start: number, end: number): LiveSegment => ({
  text: "Hej",
  start_time: start,
  end_time: end,
  timestamp: start,
  speaker,
});

function world() {
  installFakeBridge();
  const clock = new FakeClock();
  const session = getRecordingSession();
  const sockets: LiveSocketHandlers[] = [];
  const openSocket = (_url: string, handlers: LiveSocketHandlers): LiveSocket => {
    sockets.push(handlers);
    return { isOpen: true, send: () => {}, close: () => {} };
  };
  const runner = createLiveSeparation({ session, clock, openSocket });
  return { clock, session, sockets, runner };
}

const turnMessages = (socket: LiveSocketHandlers, speaker: string, from: number, to: number) => {
  socket.onMessage(JSON.stringify({ type: "diarization_speaker_start", data: { speaker, timestamp: from } }));
  socket.onMessage(JSON.stringify({ type: "diarization_speaker_end", data: { speaker, timestamp: to } }));
};

describe("live separation over the page's stores", () => {
  beforeEach(() => {
    useAuthStore.getState().setSession("tok", { id: "u1" }, 4_102_444_800);
    useRemoteConfigStore.setState({ liveDiarizeEnabled: true });
    useAppStore.setState({ isRecording: false, cloudStreamingActive: true, isOnline: true, currentSessionId: null });
    useTranscriptionStore.getState().setSegments([]);
  });

  it("the running owner counts only while the page records", () => {
    const { session } = world();
    const owner = session.owners.begin(1_000);
    expect(runningOwner(session.owners)).toBeNull();
    useAppStore.setState({ isRecording: true });
    expect(runningOwner(session.owners)).toBe(owner);
    session.owners.stop(owner);
    expect(runningOwner(session.owners)).toBeNull();
  });

  it.each([
    ["while nothing else is shown, the live list too", null, ["MÖTET 1", "DU"]],
    ["while another recording is shown, only the owner's list", "9", []],
  ])("turns relabel the recording's own list; %s", async (_name, shown, listed) => {
    const { clock, session, sockets, runner } = world();
    const owner = session.owners.begin(clock.now());
    owner.segments = [seg("MÖTET", 0.5, 2), seg("DU", 0.5, 2)];
    useAppStore.setState({ isRecording: true });
    await runner.start();
    expect(sockets).toHaveLength(1);
    sockets[0]!.onOpen();
    useAppStore.setState({ currentSessionId: shown });
    turnMessages(sockets[0]!, "A", 0, 3);
    await settle();
    expect(owner.segments.map((s) => s.speaker)).toEqual(["MÖTET 1", "DU"]);
    expect(useTranscriptionStore.getState().segments.map((s) => s.speaker)).toEqual(listed);
    runner.stop();
  });
});
