import { useEffect } from "react";
import { mintLiveSession, reconcileLiveSession } from "../cloud/api";
import { callNative } from "../native/commands";
import { onNativeEvent, type UnlistenFn } from "../native/events";
import { useAppStore } from "../stores/useAppStore";
import { getToken } from "../stores/useAuthStore";
import { systemClock, type Clock } from "./clock";
import { frameSamples } from "./liveSeparation";
import { LiveSeparationRunner, type LiveSocket, type LiveSocketHandlers } from "./liveSeparationRunner";
import { openLiveWebSocket } from "./liveSocket";
import { captureLive, liveInputs, logLive, runningOwner } from "./liveSurroundings";
import { relabelOwner } from "./ownerWrites";
import { isLiveDiarizeEligible } from "./recordingConditions";
import { getRecordingSession, type RecordingSession } from "./recordingSession";

export interface LiveSeparationWiring {
  session: Pick<RecordingSession, "owners" | "showOwnerSegments">;
  clock?: Clock;
  openSocket?: (url: string, handlers: LiveSocketHandlers) => LiveSocket;
}

// Live separation for the page's recordings: the runner over the stores, the cloud calls, the
// native mode switch and the browser's socket.
export function createLiveSeparation({
  session,
  clock = systemClock,
  openSocket = openLiveWebSocket,
}: LiveSeparationWiring) {
  const { owners } = session;
  return new LiveSeparationRunner({
    isEligible: () => isLiveDiarizeEligible(liveInputs()),
    getToken,
    runningGeneration: () => runningOwner(owners)?.key ?? null,
    recordingTimeSec: () => {
      const owner = runningOwner(owners);
      return owner ? Math.max(0, (clock.now() - owner.startedAt) / 1000) : 0;
    },
    mint: (token) => mintLiveSession(token),
    reconcile: (id, token) => reconcileLiveSession(id, token),
    setLiveMode: (enabled) => callNative("set_live_diarize_mode", { enabled }),
    openSocket,
    applyTurns: (turns, generation) => {
      const owner = relabelOwner(owners, generation, turns);
      if (owner) session.showOwnerSegments(owner);
    },
    isHidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
    capture: captureLive,
    log: logLive,
    clock,
  });
}

// Runs once in the root: separation starts with each eligible recording and stops with it.
export function useLiveSpeakerSeparation(): void {
  useEffect(() => {
    const runner = createLiveSeparation({ session: getRecordingSession() });
    let live = true;
    let unlisten: UnlistenFn | null = null;
    onNativeEvent("live-diarize-pcm", (payload) => runner.onFrame(frameSamples(payload)))
      .then((off) => {
        if (live) unlisten = off;
        else off();
      })
      .catch((error: unknown) => console.warn("Kan inte lyssna på live-diarize-pcm:", error));
    const unsubscribe = useAppStore.subscribe((state, previous) => {
      if (state.isRecording === previous.isRecording) return;
      if (state.isRecording) void runner.start();
      else runner.stop();
    });
    if (useAppStore.getState().isRecording) void runner.start();
    return () => {
      live = false;
      unsubscribe();
      runner.stop();
      unlisten?.();
    };
  }, []);
}
