import { toast } from "sonner";
import { canonicalSpeaker, serializeSpeakerMap } from "../../../cloud/speakerMap";
import { callNative } from "../../../native/commands";
import { patchShownRecording } from "../../../stores/shownRecording";
import { useAppStore } from "../../../stores/useAppStore";
import { displayLabel, type NamesMap, type Turn } from "../../../transcript/transcriptText";
import type { HomeDerived } from "../homeDerived";
import { useHomeViewStore, type TranscriptSource } from "../homeViewStore";
import { takeViewOwner } from "../viewOwner";
import { persistSpeakerData, storeSpeakerMap } from "./persistSpeakerData";
import { closeRename } from "./renameEditorStore";

// Merging rewrites the stored cloud turns, so it is offered only while those are on screen.
export function mergeOffered(derived: HomeDerived, source: TranscriptSource): boolean {
  return derived.cloudSegments.length > 0 && (!derived.sourceChoiceOffered || source === "cloud");
}

// The speakers a label can be merged into: the other canonical keys on screen, in order.
export function otherSpeakers(turns: readonly Turn[], key: string): string[] {
  const seen = new Set<string>();
  for (const turn of turns) {
    const other = canonicalSpeaker(turn.speaker);
    if (other !== "MOLN" && other !== key) seen.add(other);
  }
  return [...seen];
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// A stored element without a speaker is shown as the meeting's.
const elementSpeaker = (element: unknown): string | null => {
  if (!isObject(element)) return null;
  const speaker = element.speaker == null || element.speaker === "" ? "MÖTET" : String(element.speaker);
  return canonicalSpeaker(speaker);
};

// The stored cloud turns with every turn of `key` given the target's own label; null when the
// text is not a JSON array.
export function mergeCloudSegmentsText(text: string, key: string, target: string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  const first = parsed.find((element) => elementSpeaker(element) === target);
  const targetLabel = isObject(first) && typeof first.speaker === "string" ? first.speaker : target;
  const merged = parsed.map((element: unknown) =>
    elementSpeaker(element) === key && isObject(element) ? { ...element, speaker: targetLabel } : element,
  );
  return JSON.stringify(merged);
}

// The names after a merge: the merged label's name goes to the target unless it has its own.
export function mergeNames(
  names: NamesMap,
  autoKeys: readonly string[],
  key: string,
  target: string,
): { names: NamesMap; autoKeys: string[] } {
  const next = { ...names };
  const moved = next[key];
  delete next[key];
  if (moved && !next[target]) next[target] = moved;
  return { names: next, autoKeys: autoKeys.filter((k) => k !== key && k !== target) };
}

export async function mergeSpeakers(speaker: string, target: string): Promise<void> {
  const key = canonicalSpeaker(speaker);
  closeRename();
  const view = useHomeViewStore.getState();
  if (key === target || view.merging) return;
  view.setMerging(true);
  try {
    await runMerge(speaker, key, target);
  } finally {
    useHomeViewStore.getState().setMerging(false);
  }
}

async function runMerge(speaker: string, key: string, target: string): Promise<void> {
  const owner = takeViewOwner();
  const recording = useAppStore.getState().activeJob;
  const text = recording?.cloud_segments;
  if (!recording || typeof recording.id !== "number" || !text) {
    toast.error("Ihopslagning kräver ett sparat molnresultat.");
    return;
  }
  const mergedText = mergeCloudSegmentsText(text, key, target);
  if (mergedText === null) {
    toast.error("Kunde inte läsa talarturerna.");
    return;
  }
  const id = recording.id;
  const before = useHomeViewStore.getState();
  try {
    await callNative("save_cloud_segments_to_db", { id, cloudSegments: mergedText });
  } catch (error) {
    console.error("Kunde inte spara ihopslagning:", error);
    toast.error("Kunde inte spara ihopslagningen.");
    return;
  }
  if (!owner.current()) {
    // The view shows another recording now: the merged recording's names, as they stood when
    // the merge began, follow its turns in the library only.
    const moved = mergeNames(before.names, before.autoKeys, key, target);
    const data = { map: moved.names, participants: before.participants, auto: moved.autoKeys };
    await storeSpeakerMap(id, serializeSpeakerMap({ ...data, auto_source: before.autoSources }), owner);
    return;
  }
  patchShownRecording(id, { cloud_segments: mergedText });

  const view = useHomeViewStore.getState();
  const moved = mergeNames(view.names, view.autoKeys, key, target);
  const autoSources = { ...view.autoSources };
  delete autoSources[key];
  delete autoSources[target];
  view.setSpeakerData({ names: moved.names, participants: view.participants, autoKeys: moved.autoKeys, autoSources });
  await persistSpeakerData(moved.names, view.participants, moved.autoKeys, owner);
  const targetName = moved.names[target] || displayLabel(target);
  toast.success(`Slog ihop ${displayLabel(speaker)} med ${targetName}.`);
}
