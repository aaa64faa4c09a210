import { useEffect, useRef } from "react";
import { callNative } from "../../native/commands";
import { useAppStore } from "../../stores/useAppStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";
import { useHomeViewStore } from "./homeViewStore";
import { defaultTranscriptSource, isJustMade, segmentsAfterLoad } from "./shownSegmentsLoad";
import { takeViewOwner } from "./viewOwner";

// Whenever the shown recording (or its cloud transcript) changes: pick its default transcript
// source, its template, and load its saved segments into the transcription store. With no
// recording shown the store keeps the live text: a recording start, "Stäng" and the loading of
// an opened recording are what clear it.
export function useShownRecordingSegments(): void {
  const activeJob = useAppStore((s) => s.activeJob);
  const id = activeJob?.id ?? null;
  const cloudTranscript = activeJob?.cloud_transcript ?? null;
  const cloudSegments = activeJob?.cloud_segments ?? null;
  const loadedId = useRef<number | null>(null);

  useEffect(() => {
    useHomeViewStore
      .getState()
      .setTranscriptSource(
        defaultTranscriptSource({ cloud_transcript: cloudTranscript, cloud_segments: cloudSegments }),
      );
  }, [id, cloudTranscript, cloudSegments]);

  useEffect(() => {
    if (id === null) {
      loadedId.current = null;
      return;
    }
    const app = useAppStore.getState();
    const recording = app.activeJob;
    app.setTemplateId(recording?.ai_template_used || "general");
    // A recording opened from the library never stands over another meeting's text.
    if (app.activeJobFromHistory && loadedId.current !== id) useTranscriptionStore.getState().clearSegments();
    loadedId.current = id;
    const owner = takeViewOwner();
    callNative("get_recording_segments", { recordingId: id }).then(
      (answer) => {
        if (!owner.current()) return;
        const { currentSessionId, activeJobFromHistory } = useAppStore.getState();
        const store = useTranscriptionStore.getState();
        const next = segmentsAfterLoad(
          answer ?? [],
          store.segments,
          isJustMade(id, currentSessionId, activeJobFromHistory),
        );
        if (next) store.setSegments(next);
      },
      (error: unknown) => {
        console.error("Failed to load segments:", error);
        if (!owner.current()) return;
        const store = useTranscriptionStore.getState();
        if (store.segments.length === 0) store.setSegments([]);
      },
    );
  }, [id, cloudTranscript, cloudSegments]);
}
