import { telemetryEvents, type TelemetryCatalogue } from "../../../analytics/telemetry";
import { canonicalSpeaker, type AutoSource } from "../../../cloud/speakerMap";
import { useHomeViewStore } from "../homeViewStore";
import { persistSpeakerData } from "./persistSpeakerData";
import { closeRename, useRenameEditorStore } from "./renameEditorStore";

export type RenameEvent = TelemetryCatalogue["speaker_renamed"];

// A group name made for several people under one label: Anna/Bo/Cia, or Anna, Bo +2.
const looksLikeGroup = (name: string) => name.includes("/") || /\s\+\d+$/u.test(name);

// What the analytics hear about a rename; nothing when the name did not change.
export function renameEvent(
  oldName: string,
  newName: string,
  key: string,
  autoKeys: readonly string[],
  autoSources: Readonly<Record<string, AutoSource>>,
): RenameEvent | null {
  if (newName === oldName) return null;
  const wasAuto = oldName !== "" && autoKeys.includes(key);
  return {
    was_auto: wasAuto,
    source: wasAuto ? (autoSources[key] ?? "other") : "manual",
    cleared: newName === "",
    is_group: wasAuto && looksLikeGroup(oldName),
  };
}

// Saves the editor's text as the speaker's name. A saved name is the user's own from now on,
// even a suggestion saved unchanged, so that a later identification leaves it alone.
export function saveRename(speaker: string): void {
  const key = canonicalSpeaker(speaker);
  const newName = useRenameEditorStore.getState().text.trim();
  const view = useHomeViewStore.getState();
  const oldName = view.names[key] ?? "";
  const event = renameEvent(oldName, newName, key, view.autoKeys, view.autoSources);
  if (event) telemetryEvents.speakerRenamed(event);

  const autoSources = { ...view.autoSources };
  delete autoSources[key];
  const autoKeys = view.autoKeys.filter((k) => k !== key);
  const names = { ...view.names };
  if (newName === "") delete names[key];
  else names[key] = newName;
  view.setSpeakerData({ names, participants: view.participants, autoKeys, autoSources });
  void persistSpeakerData(names, view.participants, autoKeys);
  closeRename();
}
