import { create } from "zustand";
import type { AutoSource } from "../../cloud/speakerMap";
import type { NamesMap } from "../../transcript/transcriptText";

export type TranscriptSource = "local" | "cloud";

// The home view's own state. It lives as long as one visit of "Hem": the view calls
// `resetHomeView` when it mounts, so every visit rebuilds it from the app stores. It sits in a
// store (and not in the component) because the naming and cloud actions read the latest
// values after each wait, not the ones they saw when they began. What an action still does for
// a meeting (minutes, re-transcription, identification) is kept per meeting, in
// `stores/meetingWork.ts`.
export interface HomeViewState {
  transcriptSource: TranscriptSource;
  // Speaker naming: canonical key -> name, who takes part, names set automatically and not
  // yet confirmed, and which automatic step set them.
  names: NamesMap;
  participants: string[];
  autoKeys: string[];
  autoSources: Record<string, AutoSource>;
  // A merge of two labels is being stored.
  merging: boolean;

  setTranscriptSource(source: TranscriptSource): void;
  setNames(names: NamesMap): void;
  setParticipants(participants: string[]): void;
  setAutoKeys(keys: string[]): void;
  setAutoSources(sources: Record<string, AutoSource>): void;
  setSpeakerData(data: {
    names: NamesMap;
    participants: string[];
    autoKeys: string[];
    autoSources: Record<string, AutoSource>;
  }): void;
  setMerging(flag: boolean): void;
}

const initial = {
  transcriptSource: "local" as TranscriptSource,
  names: {},
  participants: [],
  autoKeys: [],
  autoSources: {},
  merging: false,
};

export const useHomeViewStore = create<HomeViewState>()((set) => ({
  ...initial,
  setTranscriptSource: (transcriptSource) => set({ transcriptSource }),
  setNames: (names) => set({ names }),
  setParticipants: (participants) => set({ participants }),
  setAutoKeys: (autoKeys) => set({ autoKeys }),
  setAutoSources: (autoSources) => set({ autoSources }),
  setSpeakerData: ({ names, participants, autoKeys, autoSources }) =>
    set({ names, participants, autoKeys, autoSources }),
  setMerging: (merging) => set({ merging }),
}));

// A fresh visit of the home view. The merge flag of a merge still running is left alone: its
// own end clears it.
export function resetHomeView(): void {
  useHomeViewStore.setState({
    transcriptSource: initial.transcriptSource,
    names: {},
    participants: [],
    autoKeys: [],
    autoSources: {},
  });
}
