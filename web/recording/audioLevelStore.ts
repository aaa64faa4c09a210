// The latest input levels of the two channels, fed by "audio-amplitude" for the life of the page
// once the recording bar has mounted.
import { useEffect } from "react";
import { create } from "zustand";
import { onNativeEvent, type UnlistenFn } from "../native/events";

export interface AudioLevelState {
  mic: number;
  system: number;
  isListening: boolean;
  initListener(): void;
  unlisten(): void;
}

// A store of its own for each call (the page has one, `useAudioLevelStore`; a test makes a fresh one).
export function createAudioLevelStore() {
  let off: UnlistenFn | null = null;
  // Raised by every unlisten, so a registration that completes after it removes itself.
  let registration = 0;

  return create<AudioLevelState>()((set, get) => ({
    mic: 0,
    system: 0,
    isListening: false,
    initListener: () => {
      if (get().isListening) return;
      set({ isListening: true });
      const mine = ++registration;
      const failed = (error: unknown) => {
        console.warn("Kan inte lyssna på audio-amplitude:", error);
        if (mine === registration) set({ isListening: false });
      };
      try {
        onNativeEvent("audio-amplitude", (payload) => {
          const { mic, system } = payload ?? { mic: 0, system: 0 };
          set({ mic, system });
        }).then((unlisten) => {
          if (mine === registration) off = unlisten;
          else unlisten();
        }, failed);
      } catch (error) {
        failed(error);
      }
    },
    unlisten: () => {
      registration += 1;
      off?.();
      off = null;
      set({ isListening: false });
    },
  }));
}

export const useAudioLevelStore = createAudioLevelStore();

// The levels, with the listener started when the component mounts (and never removed by it).
export function useAudioLevels(): { mic: number; system: number } {
  useEffect(() => useAudioLevelStore.getState().initListener(), []);
  const mic = useAudioLevelStore((s) => s.mic);
  const system = useAudioLevelStore((s) => s.system);
  return { mic, system };
}
