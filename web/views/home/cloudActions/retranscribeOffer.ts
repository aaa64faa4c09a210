import { isCloudMode, type RecordingMode } from "../../../stores/constants";
import { useRemoteConfigStore } from "../../../stores/remoteConfigStore";
import { useAppStore } from "../../../stores/useAppStore";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import type { HomeDerived } from "../homeDerived";
import { isMeetingTaskRunning, useMeetingTaskRunning, useMeetingWorkStore } from "../../../stores/meetingWork";
import { onScreenId } from "../../../stores/shownRecording";

// One item of the actions menu that re-transcribes the shown recording.
export interface RetranscribeItem {
  label: string;
  separate: boolean;
  beta: boolean;
}

// What besides the shown transcript decides the offer.
export interface RetranscribeFacts {
  isRecording: boolean;
  followedJobId: string | null;
  retranscribing: boolean;
  audioDeleted: boolean;
  recordingMode: RecordingMode;
  jobDiarizeEnabled: boolean;
}

export const RETRANSCRIBE_LABELS = {
  separated: "Transkribera om med talarseparering",
  standard: "Transkribera om (standard)",
  plain: "Transkribera om",
} as const;

export function readRetranscribeFacts(): RetranscribeFacts {
  const app = useAppStore.getState();
  return {
    isRecording: app.isRecording,
    followedJobId: app.uploadedJobId,
    retranscribing: isMeetingTaskRunning(useMeetingWorkStore.getState().running, onScreenId(), "retranscribe"),
    audioDeleted: app.activeJob?.audio_deleted === true,
    recordingMode: useSettingsStore.getState().recordingMode,
    jobDiarizeEnabled: useRemoteConfigStore.getState().jobDiarizeEnabled,
  };
}

// The re-transcription items the actions menu offers now; none while it cannot run.
export function retranscribeItems(
  derived: HomeDerived,
  facts: RetranscribeFacts = readRetranscribeFacts(),
): RetranscribeItem[] {
  const offered =
    derived.shownSegments.length > 0 &&
    !facts.isRecording &&
    facts.followedJobId === null &&
    !facts.retranscribing &&
    !facts.audioDeleted &&
    isCloudMode(facts.recordingMode);
  if (!offered) return [];
  if (!facts.jobDiarizeEnabled) return [{ label: RETRANSCRIBE_LABELS.plain, separate: false, beta: false }];
  return [
    { label: RETRANSCRIBE_LABELS.separated, separate: true, beta: true },
    { label: RETRANSCRIBE_LABELS.standard, separate: false, beta: false },
  ];
}

// The items for a render: re-rendered whenever one of the facts changes.
export function useRetranscribeItems(derived: HomeDerived): RetranscribeItem[] {
  const isRecording = useAppStore((s) => s.isRecording);
  const followedJobId = useAppStore((s) => s.uploadedJobId);
  const audioDeleted = useAppStore((s) => s.activeJob?.audio_deleted === true);
  const retranscribing = useMeetingTaskRunning(
    useAppStore((s) => s.activeJob?.id ?? null),
    "retranscribe",
  );
  const recordingMode = useSettingsStore((s) => s.recordingMode);
  const jobDiarizeEnabled = useRemoteConfigStore((s) => s.jobDiarizeEnabled);
  return retranscribeItems(derived, {
    isRecording,
    followedJobId,
    retranscribing,
    audioDeleted,
    recordingMode,
    jobDiarizeEnabled,
  });
}
