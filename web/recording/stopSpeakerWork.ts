// The speaker work after a streamed recording: the separation of the meeting channel, and the
// naming of the speakers it found (or of those the recording left unnamed).
import { telemetryEvents } from "../analytics/telemetry";
import { diarizeMeeting } from "../cloud/diarizeMeeting";
import {
  dropNumberedSpeakers,
  identifySpeakerNames,
  mergeSpeakerNames,
  parseSpeakerMap,
  serializeSpeakerMap,
} from "../cloud/speakerMap";
import type { DiarizationTurn } from "../cloud/types";
import { callNative } from "../native/commands";
import type { LiveSegment } from "../stores/types";
import { isShownRecording, patchShownRecording, speakerMapFor } from "../stores/shownRecording";

export interface StoppedRecording {
  id: number | null;
  file_path: string | null;
}

// Ends the work quietly once the finishing was cancelled: answers that come later are dropped.
function stillWanted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new DOMException("Avbruten", "AbortError");
}

export async function nameSpeakersAtStop(
  recording: StoppedRecording,
  segments: readonly LiveSegment[],
  fallback: string | null,
  token: string,
  renumbered: boolean,
  signal?: AbortSignal,
): Promise<void> {
  const { participants } = parseSpeakerMap(speakerMapFor(recording.id, fallback));
  let names: Record<string, string> | null = null;
  try {
    names = await identifySpeakerNames(segments, participants, token);
  } catch (error) {
    console.error("Auto-namngivning vid stopp misslyckades:", error);
  }
  stillWanted(signal);
  const data = parseSpeakerMap(speakerMapFor(recording.id, fallback));
  const map = renumbered ? dropNumberedSpeakers(data.map) : data.map;
  const auto = data.auto.filter((key) => Object.hasOwn(map, key));
  const merged = names ? mergeSpeakerNames(map, names, auto) : { map, autoKeys: auto };
  if (!names && Object.keys(map).length === Object.keys(data.map).length) return;
  const text = serializeSpeakerMap({ map: merged.map, participants: data.participants, auto: merged.autoKeys });
  if (typeof recording.id !== "number") return;
  await callNative("save_speaker_map_to_db", { id: recording.id, speakerMap: text });
  if (isShownRecording(recording.id)) patchShownRecording(recording.id, { speaker_map: text });
}

// Keeps the separation's turns for the recording, relabels its list as it stands by then (a
// chunk answered meanwhile included) and writes that to its row; answers the relabelled list.
export type KeepSeparation = (turns: readonly DiarizationTurn[]) => Promise<readonly LiveSegment[]>;

export async function diarizeAtStop(
  recording: StoppedRecording,
  keepSeparation: KeepSeparation,
  fallback: string | null,
  token: string,
  signal?: AbortSignal,
): Promise<void> {
  let path: string | null = null;
  try {
    stillWanted(signal);
    path = await callNative("extract_meeting_channel", { path: recording.file_path ?? "" });
    stillWanted(signal);
    const turns = await diarizeMeeting(path, token, signal);
    stillWanted(signal);
    if (turns.length === 0) return;
    const relabelled = await keepSeparation(turns);
    stillWanted(signal);
    await nameSpeakersAtStop(recording, relabelled, fallback, token, true, signal);
  } catch (error) {
    if (!signal?.aborted) {
      console.error("Auto-diarisering vid stopp misslyckades:", error);
      telemetryEvents.diarizationFailed(error);
    }
  } finally {
    if (path !== null) {
      try {
        await callNative("delete_diarize_temp", { path });
      } catch (error) {
        console.error("Kunde inte radera diarize-temp-fil:", error);
      }
    }
  }
}
