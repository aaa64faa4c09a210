// The page's one recording session: the owners of the recordings (the running one, its
// generation as the recording token, its own segment list), the cloud chunk streaming, the
// record button's start and stop, the marker, and the finishing of stopped recordings, which a
// cancel ends. Hooks and components reach it through
// `useRecordingSession()` / `getRecordingSession()`; tests make their own with the factory.
import { errorSlug } from "../cloud/errors";
import { transcribeChunk } from "../cloud/api";
import { reportError } from "../analytics/telemetry";
import { callNative } from "../native/commands";
import { useAppStore } from "../stores/useAppStore";
import { getToken } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { systemClock, type Capture, type Clock, type Log } from "./clock";
import { CloudStreaming } from "./cloudStreaming";
import { recordingMarker } from "./pageMarker";
import type { RecordingMarker } from "./recordingMarker";
import { ownerRowWriter } from "./ownerWrites";
import { ownerIsShown, RecordingOwners, type RecordingOwner } from "./recordingOwners";
import { shouldMergeChannels, shouldStream } from "./recordingConditions";
import { RecordingToggle } from "./recordingToggle";
import { TEXTS, TOAST_MS, transcriptionErrorText } from "./recordingTexts";
import type { TranscribeChunk } from "./chunkRetry";
import { pageCapture, pageLog } from "./pageCapture";

export interface SessionDeps {
  clock: Clock;
  capture: Capture;
  log: Log;
  marker: RecordingMarker;
  transcribe: TranscribeChunk;
  // Whether the web view reports a network connection now.
  online: () => boolean;
  // The bar's own state: start time set, isRecording true, elapsed 0 / isRecording false.
  onBegan?: (startedAtMs: number) => void;
  onEnded?: () => void;
}

// The chunk queue as the after-stop work sees it.
export interface ChunkQueueView {
  // Resolves once the owner's chunks are answered or the limit has passed.
  waitFor(owner: RecordingOwner, limitMs?: number): Promise<void>;
  isBusy(owner?: RecordingOwner): boolean;
}

export interface RecordingSession {
  readonly owners: RecordingOwners;
  readonly toggle: RecordingToggle;
  readonly marker: RecordingMarker;
  // The streaming of the mounted chunk listener, or null while none is mounted.
  readonly streaming: CloudStreaming | null;
  // Mounts the chunk streaming; the returned function ends it (its work in flight turns stale).
  openStreaming(): () => void;
  resetCloudStreaming(): void;
  cancelCloudStreaming(): void;
  persistStreamedSegments(owner: RecordingOwner): Promise<void>;
  // The store's live list takes the owner's list when that recording is the one shown.
  showOwnerSegments(owner: RecordingOwner): void;
  // Where the bar's state goes (set by the mounted bar).
  bar: { began: (startedAtMs: number) => void; ended: () => void };
  // The bar's latest elapsed seconds: the duration of the recording that just ended.
  readonly elapsed: { current: number };
  readonly lastElapsedSeconds: number;
  // The key start_recording answered for the recording running now, or null between recordings.
  readonly runningSessionKey: string | null;
  chunks: ChunkQueueView;
  // A signal for the finishing of one stopped recording (its row's id); a cancel aborts every
  // such signal.
  beginFinishing(recordingId: number | null): AbortSignal;
  endFinishing(signal: AbortSignal): void;
  cancelFinishing(): void;
  // The owner of a saved row, bound by the session key its event carries; null for a row that no
  // recording of this page made.
  ownerOfRow(row: { id: number; session_key?: string | null }): RecordingOwner | null;
  // The page still finishes this recording: its after-stop work, or its chunks queued, in
  // flight or waiting for a retry.
  isBusyWith(recordingId: number): boolean;
  // The recording was deleted: its owner is released, so nothing of it is written any more.
  forgetRecording(recordingId: number): void;
}

export function createRecordingSession(deps: SessionDeps): RecordingSession {
  const owners = new RecordingOwners();
  let streaming: CloudStreaming | null = null;
  const finishing = new Map<AbortSignal, { controller: AbortController; recordingId: number | null }>();
  const elapsed = { current: 0 };
  const bar = {
    began: deps.onBegan ?? ((_: number) => undefined),
    ended: deps.onEnded ?? (() => undefined),
  };

  const showOwnerSegments = (owner: RecordingOwner) => {
    if (!ownerIsShown(owners, owner)) return;
    useTranscriptionStore.getState().setSegments(owner.segments);
  };

  const persistRow = ownerRowWriter(
    (recordingId, segments) => callNative("update_recording_segments", { recordingId, segments }),
    deps.log,
  );

  const makeStreaming = () =>
    new CloudStreaming({
      owners,
      isRecording: () => useAppStore.getState().isRecording,
      getToken,
      transcribe: deps.transcribe,
      showSegments: showOwnerSegments,
      setProcessing: (value) => useTranscriptionStore.getState().setIsProcessing(value),
      persist: persistRow,
      reportFailure: () =>
        reportError(
          "unavailable",
          TEXTS.cloudChunkGaveUp,
          { action: "cloud_stream" },
          { duration: TOAST_MS.cloudChunkFailure },
        ),
      capture: deps.capture,
      log: deps.log,
      clock: deps.clock,
    });

  const toggle = new RecordingToggle({
    isRecording: () => useAppStore.getState().isRecording,
    decide: () => {
      const settings = useSettingsStore.getState();
      return {
        streaming: shouldStream({ recordingMode: settings.recordingMode, online: deps.online(), token: getToken() }),
        mergeChannels: shouldMergeChannels(settings.cloudDiarizationMode),
      };
    },
    owners,
    resetCloudStreaming: () => streaming?.reset(),
    setCloudMode: (cloudStreaming, mergeChannels) => callNative("set_cloud_mode", { cloudStreaming, mergeChannels }),
    setCloudStreamingActive: (value) => useAppStore.getState().setCloudStreamingActive(value),
    startRecording: () => callNative("start_recording"),
    stopRecording: () => callNative("stop_recording"),
    marker: deps.marker,
    clearSegments: () => useTranscriptionStore.getState().clearSegments(),
    began: (startedAtMs) => {
      useAppStore.getState().setIsRecording(true);
      bar.began(startedAtMs);
    },
    clearForNewRecording: () => {
      const app = useAppStore.getState();
      app.setActiveJob(null);
      app.setSession(null, null);
      app.reset();
      app.setPendingSpeakerData(null);
      app.clearLiveSpeakerData();
    },
    ended: () => {
      useAppStore.getState().setIsRecording(false);
      bar.ended();
    },
    setProcessing: (value) => useTranscriptionStore.getState().setIsProcessing(value),
    reportFailure: (error) => reportError(errorSlug(error), transcriptionErrorText(error), { action: "transcription" }),
    capture: deps.capture,
    log: deps.log,
    now: () => deps.clock.now(),
  });

  return {
    owners,
    toggle,
    marker: deps.marker,
    bar,
    elapsed,
    get lastElapsedSeconds() {
      return elapsed.current;
    },
    get runningSessionKey() {
      return owners.running()?.sessionKey ?? null;
    },
    chunks: {
      waitFor: (owner, limitMs) => streaming?.waitFor(owner, limitMs) ?? Promise.resolve(),
      isBusy: (owner) => streaming?.isBusy(owner) ?? false,
    },
    beginFinishing(recordingId) {
      const controller = new AbortController();
      finishing.set(controller.signal, { controller, recordingId });
      return controller.signal;
    },
    endFinishing(signal) {
      finishing.delete(signal);
    },
    cancelFinishing() {
      for (const { controller } of finishing.values()) controller.abort();
      finishing.clear();
    },
    ownerOfRow: (row) => owners.bindRow(row.session_key, row.id),
    isBusyWith(recordingId) {
      for (const entry of finishing.values()) if (entry.recordingId === recordingId) return true;
      const owner = owners.byRecordingId(recordingId);
      return owner !== null && this.chunks.isBusy(owner);
    },
    forgetRecording: (recordingId) => owners.releaseRecording(recordingId),
    get streaming() {
      return streaming;
    },
    openStreaming() {
      const mine = makeStreaming();
      streaming = mine;
      return () => {
        mine.dispose();
        if (streaming === mine) streaming = null;
      };
    },
    resetCloudStreaming: () => streaming?.reset(),
    cancelCloudStreaming: () => {
      if (streaming) streaming.cancel();
      else useTranscriptionStore.getState().setIsProcessing(false);
    },
    persistStreamedSegments: persistRow,
    showOwnerSegments,
  };
}

let pageSession: RecordingSession | null = null;

export function getRecordingSession(): RecordingSession {
  pageSession ??= createRecordingSession({
    clock: systemClock,
    capture: pageCapture,
    log: pageLog,
    marker: recordingMarker,
    transcribe: (audio, speaker, start, token, signal) => transcribeChunk(audio, speaker, start, token, signal),
    online: () => navigator.onLine,
  });
  return pageSession;
}

export function useRecordingSession(): RecordingSession {
  return getRecordingSession();
}
