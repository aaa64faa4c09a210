import { serializeSpeakerMap, type AutoSource } from "../../../cloud/speakerMap";
import { callNative } from "../../../native/commands";
import { lastSessionId, onScreenId, patchShownRecording } from "../../../stores/shownRecording";
import { useAppStore } from "../../../stores/useAppStore";
import type { NamesMap } from "../../../transcript/transcriptText";
import { useHomeViewStore } from "../homeViewStore";
import { takeViewOwner, type ViewOwner } from "../viewOwner";

// The recording the names belong to: the shown one, else the one saved or opened last.
function recordingIdFor(owner: ViewOwner | undefined): number | null {
  const shown = owner ? owner.key : onScreenId();
  if (shown !== null && shown !== 0) return shown;
  const session = lastSessionId();
  return session !== null && session !== 0 ? session : null;
}

// The map texts this view wrote per recording since it last read that recording's map. When
// the shown copy takes one of them, the view already holds those names or newer ones (the
// user went on while the write ran), so the names are not read back from it.
export function createOwnWrites() {
  const written = new Map<number, Set<string>>();
  return {
    note(id: number, text: string): void {
      written.set(id, (written.get(id) ?? new Set()).add(text));
    },
    has: (id: number, text: string | null): boolean => text !== null && (written.get(id)?.has(text) ?? false),
    forget(id: number): void {
      written.delete(id);
    },
  };
}

const ownWrites = createOwnWrites();

export const isOwnWrite = (id: number, text: string | null): boolean => ownWrites.has(id, text);
export const forgetOwnWrites = (id: number): void => ownWrites.forget(id);

// Writes a speaker map to a recording; the shown copy follows only while it shows that
// recording, starting from its current state so that other changes made meanwhile stay.
export async function storeSpeakerMap(id: number, text: string, owner: ViewOwner = takeViewOwner()): Promise<boolean> {
  ownWrites.note(id, text);
  try {
    await callNative("save_speaker_map_to_db", { id, speakerMap: text });
  } catch (error) {
    console.error("Failed to persist speaker map:", error);
    return false;
  }
  const app = useAppStore.getState();
  // Pending names of a recording started since this write began are that recording's.
  if (owner.generation === takeViewOwner().generation) app.setPendingSpeakerData(null);
  patchShownRecording(id, { speaker_map: text });
  return true;
}

// Stores the view's speaker data: with the recording when it is saved, else in the live and
// pending speaker data that the recording bar writes into the recording once it is saved. An
// action that waited passes the owner it took at its start, so the names go to that recording.
export async function persistSpeakerData(
  names: NamesMap,
  participants: string[],
  autoKeys: string[] = useHomeViewStore.getState().autoKeys,
  owner?: ViewOwner,
): Promise<void> {
  const id = recordingIdFor(owner);
  const app = useAppStore.getState();
  if (id === null) {
    app.setLiveSpeakerMap(names);
    app.setLiveAutoKeys(autoKeys);
    app.setPendingSpeakerData({ map: names, participants });
    return;
  }
  const sources: Record<string, AutoSource> = useHomeViewStore.getState().autoSources;
  const text = serializeSpeakerMap({ map: names, participants, auto: autoKeys, auto_source: sources });
  await storeSpeakerMap(id, text, owner);
}
