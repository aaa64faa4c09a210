// Bench page: times the start of the stores over a stored live transcript, and one addSegment
// at a given transcript length, against a live transcript store with the stock JSON storage.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import type { LiveSegment } from "../../web/stores/types";

const scriptStart = performance.now();
// The first touch of local storage loads the page's whole storage area; both stores share it.
localStorage.getItem("vokt-settings");
const areaLoadMs = performance.now() - scriptStart;

interface PeerState {
  segments: LiveSegment[];
  addSegment(segment: LiveSegment): void;
  setSegments(list: LiveSegment[]): void;
}

// The peer: the same store on the persistence extension's stock JSON storage.
function peerStore() {
  return create<PeerState>()(
    persist(
      (set, get) => ({
        segments: [],
        addSegment: (segment) => set({ segments: [...get().segments, segment] }),
        setSegments: (segments) => set({ segments }),
      }),
      { name: "bench-peer-transcription", storage: createJSONStorage(() => localStorage), partialize: (s) => ({ segments: s.segments }) },
    ),
  );
}

export function segment(i: number): LiveSegment {
  return {
    text: `Det här är mening nummer ${i} i ett långt möte om budget och planering.`,
    start_time: i * 2.1,
    end_time: i * 2.1 + 1.9,
    timestamp: 1_797_000_000_000 + i * 2100,
    speaker: i % 3 === 0 ? "DU" : "MÖTET",
  };
}

async function loadOurs(): Promise<number> {
  const started = performance.now();
  const { useSettingsStore } = await import("../../web/stores/useSettingsStore");
  const { useAuthStore } = await import("../../web/stores/useAuthStore");
  const { useAppStore } = await import("../../web/stores/useAppStore");
  const { useTranscriptionStore } = await import("../../web/stores/useTranscriptionStore");
  const ready = performance.now();
  (window as unknown as Record<string, unknown>).ours = { useSettingsStore, useAuthStore, useAppStore, useTranscriptionStore };
  if (useTranscriptionStore.getState().segments.length === 0 && localStorage.getItem("vokt-transcription-session")) {
    throw new Error("stored transcript not loaded");
  }
  return ready - started;
}

function loadPeer(): number {
  const started = performance.now();
  const store = peerStore();
  const ready = performance.now();
  (window as unknown as Record<string, unknown>).peer = store;
  return ready - started + 0 * store.getState().segments.length;
}

// Time of writing the appended segments that wait for their stored copy.
async function flushTime(): Promise<number> {
  const { flushTranscriptWrites } = await import("../../web/stores/useTranscriptionStore");
  const started = performance.now();
  flushTranscriptWrites();
  return performance.now() - started;
}

// Average time of one addSegment with `count` segments present, over `rounds` appends.
function addSegmentTime(store: { getState(): { addSegment(s: LiveSegment): void; setSegments(l: LiveSegment[]): void } }, count: number, rounds: number): number {
  const list = Array.from({ length: count }, (_, i) => segment(i));
  store.getState().setSegments(list);
  const started = performance.now();
  for (let i = 0; i < rounds; i++) store.getState().addSegment(segment(count + i));
  return (performance.now() - started) / rounds;
}

const bench = {
  areaLoadMs: () => areaLoadMs,
  sinceScriptStart: () => performance.now() - scriptStart,
  flushTime,
  segment,
  loadOurs,
  loadPeer,
  addSegmentTime,
  peerStore,
};
(window as unknown as Record<string, unknown>).bench = bench;
