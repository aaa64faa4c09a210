// Which speaker work follows the stop of a streamed recording: the after-meeting separation of
// the meeting channel (which names the speakers afterwards), or naming alone.

import { canonicalSpeaker, namingTurns, parseSpeakerMap, type SpeakerSegment } from "../cloud/speakerMap";
import type { DiarizationMode } from "./recordingConditions";

export interface StopFollowUpInputs {
  // The remote configuration's after-meeting separation switch.
  diarizeEnabled: boolean;
  isCloudMode: boolean;
  cloudDiarizationMode: DiarizationMode;
  signedIn: boolean;
  online: boolean;
  token: string | null | undefined;
  recording: { id?: number | null; file_path?: string | null };
  segments: readonly SpeakerSegment[];
}

const hasToken = (token: string | null | undefined) => typeof token === "string" && token !== "";
const hasId = (recording: StopFollowUpInputs["recording"]) => typeof recording.id === "number";

function cloudReady(i: StopFollowUpInputs): boolean {
  return (
    i.isCloudMode &&
    i.cloudDiarizationMode === "structured" &&
    i.signedIn &&
    i.online &&
    hasToken(i.token) &&
    hasId(i.recording)
  );
}

export function shouldDiarizeAtStop(i: StopFollowUpInputs & { autoDiarize: boolean }): boolean {
  return (
    i.diarizeEnabled &&
    i.autoDiarize &&
    cloudReady(i) &&
    typeof i.recording.file_path === "string" &&
    i.recording.file_path !== "" &&
    i.segments.some((s) => canonicalSpeaker(s.speaker == null ? "" : String(s.speaker)) === "MÖTET")
  );
}

// `speakerMap` is the recording's current speaker map text (the shown recording's, else the
// one saved at the stop). A speaker whose only name was given automatically still asks for one.
export function shouldNameAtStop(i: StopFollowUpInputs & { speakerMap: string | null | undefined }): boolean {
  if (i.diarizeEnabled || !cloudReady(i)) return false;
  const { map, auto } = parseSpeakerMap(i.speakerMap);
  const speakers = new Set(namingTurns(i.segments).map((turn) => turn.speaker));
  return [...speakers].some((speaker) => {
    const name = Object.hasOwn(map, speaker) ? map[speaker] : undefined;
    return name === undefined || name.trim() === "" || auto.includes(speaker);
  });
}
