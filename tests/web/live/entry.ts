// Live speaker separation and naming as the root runs them, with handles for the tests as
// window.live: the stores, the recording session, and a start and stop of a recording as the
// recording bar makes them (an owner for the recording, then the streaming and recording flags).
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { analyticsInit } from "../../../web/analytics/telemetry";
import { getRecordingSession } from "../../../web/recording/recordingSession";
import { useLiveSpeakerNaming } from "../../../web/recording/useLiveSpeakerNaming";
import { useLiveSpeakerSeparation } from "../../../web/recording/useLiveSpeakerSeparation";
import { useRemoteConfigStore } from "../../../web/stores/remoteConfigStore";
import { useAppStore } from "../../../web/stores/useAppStore";
import { useAuthStore } from "../../../web/stores/useAuthStore";
import { useSettingsStore } from "../../../web/stores/useSettingsStore";
import { useTranscriptionStore } from "../../../web/stores/useTranscriptionStore";
import type { LiveSegment } from "../../../web/stores/types";

function LiveHooks() {
  useLiveSpeakerNaming();
  useLiveSpeakerSeparation();
  return null;
}

const session = getRecordingSession();
const root = createRoot(document.getElementById("root")!);

const live = {
  app: useAppStore,
  auth: useAuthStore,
  settings: useSettingsStore,
  remote: useRemoteConfigStore,
  transcription: useTranscriptionStore,
  session,
  analyticsInit,
  mount: () => root.render(createElement(LiveHooks)),
  unmount: () => root.render(null),
  // Returns the new recording's owner key.
  start(): number {
    const owner = session.owners.begin(Date.now());
    useTranscriptionStore.getState().clearSegments();
    useAppStore.getState().setCloudStreamingActive(true);
    useAppStore.getState().setIsRecording(true);
    useAppStore.getState().clearLiveSpeakerData();
    return owner.key;
  },
  stop(): void {
    const owner = session.owners.running();
    if (owner) session.owners.stop(owner);
    useAppStore.getState().setIsRecording(false);
  },
  // Puts segments into a recording's own list, as the transcript would, and shows them.
  setSegments(key: number, segments: LiveSegment[]): void {
    const owner = session.owners.withKey(key)!;
    owner.segments = segments;
    useTranscriptionStore.getState().setSegments(segments);
  },
  segmentsOf: (key: number) => session.owners.withKey(key)?.segments ?? null,
};

declare global {
  interface Window {
    live: typeof live;
  }
}

window.live = live;
