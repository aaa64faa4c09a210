import { useEffect } from "react";
import { parseSpeakerMap } from "../../../cloud/speakerMap";
import { useAppStore } from "../../../stores/useAppStore";
import { useHomeViewStore } from "../homeViewStore";
import { closeRename } from "./renameEditorStore";

const emptyParticipants: string[] = [];

function readSpeakerMap(text: string | null | undefined): void {
  const data = parseSpeakerMap(text);
  useHomeViewStore.getState().setSpeakerData({
    names: data.map,
    participants: data.participants,
    autoKeys: data.auto,
    autoSources: data.auto_source ?? {},
  });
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

  useEffect(() => closeRename, []);

  useEffect(() => {
    if (!hasShown) {
      useHomeViewStore.getState().setSpeakerData({ names: {}, participants: [], autoKeys: [], autoSources: {} });
    } else if (useAppStore.getState().activeJobFromHistory) {
      readSpeakerMap(speakerMap);
    }
  }, [hasShown, shownId, speakerMap]);

  useEffect(() => {
    if (!isRecording && !fromHistory && hasShown && speakerMap) readSpeakerMap(speakerMap);
  }, [isRecording, fromHistory, hasShown, speakerMap]);

  useEffect(() => {
    if (!isRecording || fromHistory) return;
    const view = useHomeViewStore.getState();
    view.setNames(liveSpeakerMap);
    view.setAutoKeys(liveAutoKeys);
    view.setParticipants(pendingParticipants);
  }, [isRecording, fromHistory, liveSpeakerMap, liveAutoKeys, pendingParticipants]);
}
