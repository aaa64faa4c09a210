// Handles for the real-window tests, present only in the test build's bundle (mode "e2e"): the
// stores as the page holds them, and the export dialog, which no view opens yet.
import { createRoot, type Root } from "react-dom/client";
import { ExportDialog } from "../export/ExportDialog";
import { hasAnalysis, hasTranscript, pendingExportMeetings } from "../export/exportSource";
import { callNative } from "../native/commands";
import { usePanelLayoutStore } from "../stores/panelLayoutStore";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { useAudioLevelStore } from "../recording/audioLevelStore";
import { cancelProcessing } from "../recording/cancelRecordingProcessing";
import { getRecordingSession } from "../recording/recordingSession";
import { usePendingCloudJobsStore } from "../cloud/usePendingCloudJobsStore";

let exportRoot: Root | null = null;

function closeExport(): void {
  exportRoot?.unmount();
  exportRoot = null;
  document.getElementById("e2e-export")?.remove();
}

// Opens the export dialog for the library recordings with these ids, as a view would.
async function openExport(ids: number[]): Promise<void> {
  closeExport();
  const chosen = (await callNative("get_recordings")).filter((r) => ids.includes(r.id));
  const host = document.createElement("div");
  host.id = "e2e-export";
  document.body.appendChild(host);
  exportRoot = createRoot(host);
  exportRoot.render(
    <ExportDialog
      isOpen
      onClose={closeExport}
      scope="e2e"
      count={chosen.length}
      transcriptCount={chosen.filter(hasTranscript).length}
      analysisCount={chosen.filter(hasAnalysis).length}
      meetings={pendingExportMeetings(chosen, useSettingsStore.getState().pauseBreakMs)}
    />,
  );
}

const hooks = {
  settings: useSettingsStore,
  auth: useAuthStore,
  app: useAppStore,
  layout: usePanelLayoutStore,
  transcription: useTranscriptionStore,
  levels: useAudioLevelStore,
  remoteConfig: useRemoteConfigStore,
  pendingCloudJobs: usePendingCloudJobsStore,
  recordingSession: getRecordingSession,
  // What the home view's "Avbryt" runs while a stopped recording is being finished.
  cancelProcessing,
  openExport,
  recordings: () => callNative("get_recordings"),
  segments: (recordingId: number) => callNative("get_recording_segments", { recordingId }),
};

declare global {
  interface Window {
    __voktE2e?: typeof hooks;
  }
}

window.__voktE2e = hooks;
performance.mark("vokt: test hooks run");
