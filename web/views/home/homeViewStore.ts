import { create } from "zustand";
import type { AutoSource } from "../../cloud/speakerMap";
import type { NamesMap } from "../../transcript/transcriptText";

export type TranscriptSource = "local" | "cloud";

// The home view's own state. It lives as long as one visit of "Hem": the view calls
// `resetHomeView` when it mounts, so every visit rebuilds it from the app stores. It sits in a
// store (and not in the component) because the naming and cloud actions read the latest
// values after each wait, not the ones they saw when they began.
export interface HomeViewState {
  transcriptSource: TranscriptSource;
  // Speaker naming: canonical key -> name, who takes part, names set automatically and not
  // yet confirmed, and which automatic step set them.
  names: NamesMap;
  participants: string[];
  autoKeys: string[];
  autoSources: Record<string, AutoSource>;
  // Busy flags of the actions.
  minutesRunning: boolean;
  retranscribing: boolean;
  identifying: boolean;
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
  setMinutesRunning(flag: boolean): void;
  setRetranscribing(flag: boolean): void;
  setIdentifying(flag: boolean): void;
  setMerging(flag: boolean): void;
}

const initial = {
  transcriptSource: "local" as TranscriptSource,
  names: {},
  participants: [],
  autoKeys: [],
  autoSources: {},
  minutesRunning: false,
  retranscribing: false,
  identifying: false,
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
  setMinutesRunning: (minutesRunning) => set({ minutesRunning }),
  setRetranscribing: (retranscribing) => set({ retranscribing }),
  setIdentifying: (identifying) => set({ identifying }),
  setMerging: (merging) => set({ merging }),
}));

// A fresh visit of the home view. The busy flags of actions still running are left alone:
// their own end clears them.
export function resetHomeView(): void {
  useHomeViewStore.setState({
    transcriptSource: initial.transcriptSource,
    names: {},
    participants: [],
    autoKeys: [],
    autoSources: {},
  });
}
