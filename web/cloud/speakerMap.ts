import { callNative } from "../native/commands";
import { identifySpeakers } from "./api";
import type { DiarizationTurn, Naming, NamingTurn } from "./types";

// Labels from speaker separation: TALARE, DU or MÖTET, white space, a number.
export const NUMBERED_SPEAKER = /^(?:TALARE|DU|MÖTET)\s+\d+$/u;
const NUMBERED_MEETING_SPEAKER = /^MÖTET\s+\d+$/u;

export type AutoSource = "protocol" | "identify";

export interface SpeakerMapData {
  map: Record<string, string>;
  participants: string[];
  auto: string[];
  auto_source?: Record<string, AutoSource>;
}

// The raw channel names stand for the user and the meeting; every other label is its own key.
export function canonicalSpeaker(label: string): string {
  if (label === "mic" || label === "DU") return "DU";
  if (label === "sys" || label === "MÖTET") return "MÖTET";
  return label;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textEntries(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObject(value)) return out;
  for (const [key, name] of Object.entries(value)) if (typeof name === "string") out[key] = name;
  return out;
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function autoSources(value: unknown): Record<string, AutoSource> {
  const out: Record<string, AutoSource> = {};
  if (!isObject(value)) return out;
  for (const [key, source] of Object.entries(value)) {
    if (source === "protocol" || source === "identify") out[key] = source;
  }
  return out;
}

// Reads a stored speaker map; anything unreadable is an empty map.
export function parseSpeakerMap(text: string | null | undefined): SpeakerMapData {
  const empty: SpeakerMapData = { map: {}, participants: [], auto: [] };
  if (!text) return empty;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!isObject(parsed)) return empty;
  const data: SpeakerMapData = {
    map: textEntries(parsed.map),
    participants: textList(parsed.participants),
    auto: textList(parsed.auto),
  };
  const sources = autoSources(parsed.auto_source);
  if (Object.keys(sources).length > 0) data.auto_source = sources;
  return data;
}

export function serializeSpeakerMap(data: SpeakerMapData): string {
  const auto = new Set(data.auto);
  const sources: Record<string, AutoSource> = {};
  for (const [label, source] of Object.entries(data.auto_source ?? {})) if (auto.has(label)) sources[label] = source;
  const out: SpeakerMapData = { map: data.map, participants: data.participants, auto: data.auto };
  if (Object.keys(sources).length > 0) out.auto_source = sources;
  return JSON.stringify(out);
}

// Adds suggested names; a name the user gave is never overwritten, blank suggestions are skipped.
export function mergeSpeakerNames(
  map: Record<string, string>,
  names: Record<string, string>,
  autoKeys: readonly string[],
): { map: Record<string, string>; autoKeys: string[] } {
  const merged = { ...map };
  const givenAuto = new Set(autoKeys);
  const auto = new Set(autoKeys);
  for (const [label, name] of Object.entries(names)) {
    if (typeof name !== "string" || name.trim() === "") continue;
    if (Object.hasOwn(map, label) && !givenAuto.has(label)) continue;
    merged[label] = name;
    auto.add(label);
  }
  return { map: merged, autoKeys: [...auto] };
}

// The name of a group of people who share one label: Anna/Bo/Cia, or Anna, Bo +2.
export function groupLabel(names: readonly string[]): string {
  const kept = names.map((n) => n.trim()).filter((n) => n !== "");
  if (kept.length <= 3) return kept.join("/");
  return `${kept[0]}, ${kept[1]} +${kept.length - 2}`;
}

export function namesFromNaming(response: Naming | null | undefined): Record<string, string> {
  const names: Record<string, string> = {};
  if (!isObject(response)) return names;
  if (isObject(response.speaker_groups)) {
    for (const [label, members] of Object.entries(response.speaker_groups)) {
      if (!Array.isArray(members)) continue;
      const name = groupLabel(members.filter((m): m is string => typeof m === "string"));
      if (name !== "") names[label] = name;
    }
  }
  if (isObject(response.speaker_map)) {
    for (const [label, name] of Object.entries(response.speaker_map)) {
      if (typeof name === "string" && name.trim() !== "") names[label] = name;
    }
  }
  return names;
}

export function applySpeakerNaming(
  data: SpeakerMapData,
  response: Naming | null | undefined,
  source: AutoSource,
): { data: SpeakerMapData; applied: number; groupsApplied: number } {
  const names = namesFromNaming(response);
  const merged = mergeSpeakerNames(data.map, names, data.auto);
  const changed = Object.keys(merged.map).filter((label) => merged.map[label] !== data.map[label]);
  const stillAuto = new Set(merged.autoKeys);
  const auto_source: Record<string, AutoSource> = {};
  for (const [label, src] of Object.entries(data.auto_source ?? {})) if (stillAuto.has(label)) auto_source[label] = src;
  for (const label of changed) auto_source[label] = source;
  const groups = isObject(response?.speaker_groups) ? response.speaker_groups : {};
  const singles = isObject(response?.speaker_map) ? response.speaker_map : {};
  const groupsApplied = changed.filter(
    (label) => Object.hasOwn(groups, label) && !Object.hasOwn(singles, label),
  ).length;
  return {
    data: { ...data, map: merged.map, auto: merged.autoKeys, auto_source },
    applied: changed.length,
    groupsApplied,
  };
}

export interface SpeakerSegment {
  start_time?: unknown;
  end_time?: unknown;
  text?: unknown;
  speaker?: unknown;
}

// The turns sent for naming: canonical speakers, trimmed texts, no empty texts and no "MOLN".
export function namingTurns(segments: readonly SpeakerSegment[]): NamingTurn[] {
  const turns: NamingTurn[] = [];
  for (const segment of segments) {
    const speaker = canonicalSpeaker(segment.speaker == null ? "" : String(segment.speaker));
    const text = (segment.text == null ? "" : String(segment.text)).trim();
    const start = typeof segment.start_time === "number" ? segment.start_time : null;
    if (text !== "" && speaker !== "" && speaker !== "MOLN") turns.push({ speaker, text, start });
  }
  return turns;
}

// Names for the speakers of some segments from the cloud service, or null when there are none.
export async function identifySpeakerNames(
  segments: readonly SpeakerSegment[],
  participantHints: string[],
  token: string,
): Promise<Record<string, string> | null> {
  const turns = namingTurns(segments);
  if (turns.length === 0) return null;
  const names = namesFromNaming(await identifySpeakers(turns, participantHints, token));
  return Object.keys(names).length > 0 ? names : null;
}

const asSeconds = (value: unknown) => (typeof value === "number" ? value : 0);

// Gives the plain meeting-channel segments the speaker of the separation turn that overlaps
// them most; numbered and microphone segments stay as they are.
export function assignDiarizedSpeakers<T extends SpeakerSegment>(
  segments: T[],
  turns: readonly DiarizationTurn[],
): T[] {
  if (!Array.isArray(segments) || !Array.isArray(turns) || segments.length === 0 || turns.length === 0) {
    return segments;
  }
  const meeting = turns.filter(
    (t) => typeof t?.speaker === "string" && (t.speaker === "MÖTET" || NUMBERED_MEETING_SPEAKER.test(t.speaker)),
  );
  if (meeting.length === 0) return segments;
  return segments.map((segment) => {
    if (canonicalSpeaker(segment.speaker == null ? "" : String(segment.speaker)) !== "MÖTET") return segment;
    const start = asSeconds(segment.start_time);
    const end = asSeconds(segment.end_time);
    let best: DiarizationTurn | null = null;
    let bestOverlap = 0;
    for (const turn of meeting) {
      const overlap = Math.min(end, asSeconds(turn.end)) - Math.max(start, asSeconds(turn.start));
      if (overlap > bestOverlap) {
        best = turn;
        bestOverlap = overlap;
      }
    }
    return best && best.speaker !== segment.speaker ? { ...segment, speaker: best.speaker } : segment;
  });
}

export function hasNumberedSpeakers(cloudSegments: string | null | undefined): boolean {
  if (!cloudSegments) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(cloudSegments);
  } catch {
    return false;
  }
  return (
    Array.isArray(parsed) &&
    parsed.some((s) => isObject(s) && typeof s.speaker === "string" && NUMBERED_SPEAKER.test(s.speaker))
  );
}

export function dropNumberedSpeakers(map: Record<string, string>): Record<string, string> {
  const kept: Record<string, string> = {};
  for (const [label, name] of Object.entries(map)) if (!NUMBERED_SPEAKER.test(label)) kept[label] = name;
  return kept;
}

// Numbered names belong to one separation; when a recording gets a new one they are dropped.
// Returns the stored text, or null when nothing changed or the write failed.
export async function invalidateNumberedSpeakerNames(
  recordingId: number | null | undefined,
  speakerMap: string | null | undefined,
): Promise<string | null> {
  if (recordingId == null || !speakerMap) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(speakerMap);
  } catch {
    return null;
  }
  const record = isObject(parsed) ? parsed : {};
  const map = isObject(record.map) ? (record.map as Record<string, string>) : {};
  const kept = dropNumberedSpeakers(map);
  if (Object.keys(kept).length === Object.keys(map).length) return null;
  const text = JSON.stringify({
    map: kept,
    participants: Array.isArray(record.participants) ? record.participants : [],
    auto: Array.isArray(record.auto) ? record.auto.filter((label) => Object.hasOwn(kept, label)) : [],
  });
  try {
    await callNative("save_speaker_map_to_db", { id: recordingId, speakerMap: text });
  } catch (error) {
    console.error("Kunde inte spara talarkartan utan numrerade talare:", error);
    return null;
  }
  return text;
}
