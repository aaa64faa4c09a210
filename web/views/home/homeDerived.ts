import type { Recording } from "../../stores/types";
import {
  buildDisplayLines,
  buildTurns,
  cloudParagraphs,
  isCloudTextOnly,
  parseCloudSegments,
  type DisplayLine,
  type NamesMap,
  type TranscriptSegment,
  type Turn,
} from "../../transcript/transcriptText";
import type { TranscriptSource } from "./homeViewStore";

// What the home view shows, worked out from the stores on every render. The naming and cloud
// actions use the same function (through `readHomeDerived`), so a click acts on exactly what
// is on screen.
export interface HomeInput {
  activeJob: Recording | null;
  // The transcription store's segments: the live text, or the shown recording's loaded segments.
  segments: readonly TranscriptSegment[];
  transcriptSource: TranscriptSource;
  names: NamesMap;
  pauseBreakMs: number;
}

export interface HomeDerived {
  cloudText: string | null;
  cloudSegments: TranscriptSegment[];
  hasCloudContent: boolean;
  sourceChoiceOffered: boolean;
  shownSegments: TranscriptSegment[];
  cloudTextOnly: boolean;
  paragraphs: string[] | null;
  displayTurns: Turn[];
  displayLines: DisplayLine[];
  hasSpeakerTurns: boolean;
}

// The cloud list: the separated cloud segments, else the cloud text as one "MOLN" segment.
function cloudList(cloudSegments: TranscriptSegment[], cloudText: string | null): TranscriptSegment[] {
  if (cloudSegments.length > 0) return cloudSegments;
  if (cloudText !== null)
    return [{ id: -1, start_time: 0, end_time: 0, text: cloudText, speaker: "MOLN", timestamp: 0 }];
  return [];
}

const startOf = (s: TranscriptSegment) => (typeof s.start_time === "number" ? s.start_time : 0);

export function deriveHome(input: HomeInput): HomeDerived {
  const trimmed = input.activeJob?.cloud_transcript?.trim() ?? "";
  const cloudText = trimmed === "" ? null : trimmed;
  const cloudSegments = parseCloudSegments(input.activeJob?.cloud_segments).map((segment, index) => ({
    ...segment,
    id: -(index + 1),
    timestamp: 0,
  }));
  const hasCloudContent = cloudText !== null || cloudSegments.length > 0;
  const sourceChoiceOffered = hasCloudContent && input.segments.length > 0;
  const cloud = cloudList(cloudSegments, cloudText);
  let shownSegments: TranscriptSegment[];
  if (sourceChoiceOffered && input.transcriptSource === "cloud") shownSegments = cloud;
  else if (input.segments.length > 0) shownSegments = [...input.segments].sort((a, b) => startOf(a) - startOf(b));
  else shownSegments = cloud;
  const cloudTextOnly = isCloudTextOnly(shownSegments);
  const displayTurns = buildTurns(shownSegments, input.pauseBreakMs);
  return {
    cloudText,
    cloudSegments,
    hasCloudContent,
    sourceChoiceOffered,
    shownSegments,
    cloudTextOnly,
    paragraphs: cloudTextOnly ? cloudParagraphs(shownSegments, input.pauseBreakMs) : null,
    displayTurns,
    displayLines: buildDisplayLines(shownSegments, input.names, input.pauseBreakMs),
    hasSpeakerTurns: !cloudTextOnly && displayTurns.some((turn) => turn.speaker !== "MOLN"),
  };
}
