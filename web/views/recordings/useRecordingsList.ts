// The library as the page shows it: loaded at mount and after every change the native side or the
// page itself announces, with what each row offers worked out once per load.
import { useCallback, useEffect, useRef, useState } from "react";
import { hasAnalysis, hasTranscript } from "../../export/exportSource";
import { callNative } from "../../native/commands";
import { useNativeEvent } from "../../native/useNativeEvent";
import type { Recording } from "../../stores/types";

export interface LibraryRow {
  recording: Recording;
  exportable: boolean;
  transcript: boolean;
  analysis: boolean;
}

// Each test once: a long-used library's rows carry their cloud text, parsed by each test.
export function toRow(recording: Recording): LibraryRow {
  const transcript = hasTranscript(recording);
  const analysis = hasAnalysis(recording);
  return { recording, exportable: transcript || analysis, transcript, analysis };
}

export function useRecordingsList() {
  const [rows, setRows] = useState<LibraryRow[]>([]);
  // Until the first answer the library is not known to be empty.
  const [loaded, setLoaded] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const live = useRef(true);

  const load = useCallback(async () => {
    try {
      const list = await callNative("get_recordings");
      if (!live.current) return;
      const next = list.map(toRow);
      const exportable = new Set(next.filter((row) => row.exportable).map((row) => row.recording.id));
      setRows(next);
      setLoaded(true);
      setSelected((previous) => new Set([...previous].filter((id) => exportable.has(id))));
    } catch (error) {
      console.error("Failed to load recordings:", error);
      setLoaded(true);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    // The answer arrives later; nothing is set before it.
    queueMicrotask(() => void load());
    return () => {
      live.current = false;
    };
  }, [load]);

  useNativeEvent("history-updated", () => {
    console.log("RecordingsPage: History updated, reloading list...");
    void load();
  });
  useNativeEvent("recording-processing", () => void load());
  useNativeEvent("recording-settled", () => void load());
  useNativeEvent("storage-cleaned", () => void load());
  useNativeEvent("recording-synced", () => void load());
  useNativeEvent("recordings-recovered", () => void load());

  const markSynced = useCallback((id: number, cloudJobId: string) => {
    setRows((list) =>
      list.map((row) =>
        row.recording.id === id
          ? { ...row, recording: { ...row.recording, sync_status: "uploaded", cloud_job_id: cloudJobId } }
          : row,
      ),
    );
  }, []);

  return { rows, loaded, selected, setSelected, load, markSynced };
}
