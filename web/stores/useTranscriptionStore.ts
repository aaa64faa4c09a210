import { create } from "zustand";
import { persist } from "zustand/middleware";
import { SegmentStorage } from "./segmentStorage";
import { isPlainObject } from "./settingsDefaults";
import { storageKeys } from "./storageKeys";
import type { LiveSegment } from "./types";

export interface TranscriptionState {
  // The live transcript of the recording now (kept across a restart, under its storage key);
  // written by the recording road, cleared when a new recording starts.
  segments: LiveSegment[];
  // True while the recording's text is still being made after the stop; the close guard and
  // the update installer read it.
  isProcessing: boolean;
  addSegment(segment: LiveSegment): void;
  setSegments(list: LiveSegment[]): void;
  clearSegments(): void;
  setIsProcessing(flag: boolean): void;
}

const segmentStorage = new SegmentStorage();

// Writes appended live segments that are still waiting for their stored copy.
export function flushTranscriptWrites(): void {
  segmentStorage.flush();
}

function storedSegments(stored: unknown): LiveSegment[] {
  if (!isPlainObject(stored) || !Array.isArray(stored.segments)) return [];
  return stored.segments.filter(isPlainObject) as unknown as LiveSegment[];
}

export const useTranscriptionStore = create<TranscriptionState>()(
  persist(
    (set, get) => ({
      segments: [],
      isProcessing: false,
      addSegment: (segment) => {
        const from = get().segments;
        const to = from.concat([segment]);
        segmentStorage.noteAppend(from, to);
        set({ segments: to });
      },
      setSegments: (segments) => set({ segments }),
      clearSegments: () => set({ segments: [] }),
      setIsProcessing: (isProcessing) => set({ isProcessing }),
    }),
    {
      name: storageKeys.transcription,
      version: 0,
      storage: segmentStorage,
      partialize: (state) => ({ segments: state.segments }),
      merge: (stored, current) => ({ ...current, segments: storedSegments(stored) }),
    },
  ),
);
