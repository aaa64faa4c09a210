import { useEffect, useRef } from "react";
import { parseSpeakerMap } from "../../../cloud/speakerMap";
import { useAppStore } from "../../../stores/useAppStore";
import { useHomeViewStore } from "../homeViewStore";
import { forgetOwnWrites, isOwnWrite } from "./persistSpeakerData";
import { closeRename } from "./renameEditorStore";

const emptyParticipants: string[] = [];

function readSpeakerMap(id: number | null, text: string | null): void {
  if (id !== null) forgetOwnWrites(id);
  const data = parseSpeakerMap(text);
  useHomeViewStore.getState().setSpeakerData({
    names: data.map,
    participants: data.participants,
    autoKeys: data.auto,
    autoSources: data.auto_source ?? {},
  });
}

// The shown map became a text the view itself wrote for the recording it holds: the view
// already has those names, or newer ones if the user went on meanwhile.
function isEcho(heldId: number | null, shownId: number | null, speakerMap: string | null): boolean {
  return shownId !== null && heldId === shownId && isOwnWrite(shownId, speakerMap);
}

// Keeps the view's names in step with the stores: a recording from the library brings its
// stored map, the one just saved its map once it has one, and a running recording the live
// names and the participants typed during it.
export function useSpeakerNamesSync(): void {
  const hasShown = useAppStore((s) => s.activeJob !== null);
  const shownId = useAppStore((s) => s.activeJob?.id ?? null);
  const speakerMap = useAppStore((s) => s.activeJob?.speaker_map ?? null);
  const fromHistory = useAppStore((s) => s.activeJobFromHistory);
  const isRecording = useAppStore((s) => s.isRecording);
  const liveSpeakerMap = useAppStore((s) => s.liveSpeakerMap);
  const liveAutoKeys = useAppStore((s) => s.liveAutoKeys);
  const pendingParticipants = useAppStore((s) => s.pendingSpeakerData?.participants ?? emptyParticipants);

  // The recording whose names the view holds.
  const heldId = useRef<number | null>(null);

  useEffect(() => closeRename, []);

  useEffect(() => {
    const held = heldId.current;
    heldId.current = shownId;
    // An open editor belongs to a turn of the recording shown before.
    if (held !== shownId) closeRename();
    if (!hasShown) {
      useHomeViewStore.getState().setSpeakerData({ names: {}, participants: [], autoKeys: [], autoSources: {} });
    } else if (useAppStore.getState().activeJobFromHistory && !isEcho(held, shownId, speakerMap)) {
      readSpeakerMap(shownId, speakerMap);
    }
  }, [hasShown, shownId, speakerMap]);

  useEffect(() => {
    if (isRecording || fromHistory || !hasShown || !speakerMap) return;
    if (!isEcho(heldId.current, shownId, speakerMap)) readSpeakerMap(shownId, speakerMap);
  }, [isRecording, fromHistory, hasShown, shownId, speakerMap]);

  useEffect(() => {
    if (!isRecording || fromHistory) return;
    const view = useHomeViewStore.getState();
    view.setNames(liveSpeakerMap);
    view.setAutoKeys(liveAutoKeys);
    view.setParticipants(pendingParticipants);
  }, [isRecording, fromHistory, liveSpeakerMap, liveAutoKeys, pendingParticipants]);
}
