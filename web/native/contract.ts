// The page's contract with the native side: every command it calls (arguments and result) and
// every event it listens to (payload). Page code calls through `callNative` (commands.ts) and
// `onNativeEvent` / `useNativeEvent` (events.ts, useNativeEvent.ts); command and event names as
// bare strings appear nowhere else.
import type {
  AudioAmplitude,
  AudioDevice,
  CleanupResult,
  CloudChunk,
  DiscardedRecording,
  LeftoverMarker,
  LiveDiarizePcm,
  PhysicalSize,
  Recording,
  RecordingFailed,
  RecordingFileRef,
  RecordingWithDiagnostics,
  RecoveryReport,
  Segment,
  SessionRecording,
  SegmentInput,
  StorageUsage,
  TranscriptionChunk,
  UploadOutcome,
} from "./records";

type None = Record<string, never>;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface UpdateMetadata {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

// Command name -> [arguments, result].
export interface NativeCommands {
  // The library.
  get_recordings: [None, Recording[]];
  get_recording_segments: [{ recordingId: number }, Segment[]];
  update_recording_segments: [{ recordingId: number; segments: SegmentInput[] }, null];
  delete_recording_db: [{ id: number }, null];
  update_recording_status: [{ id: number; status: string; cloudJobId: string | null }, null];
  save_analysis_to_db: [{ id: number; analysis: string; template: string }, null];
  save_cloud_transcript_to_db: [{ id: number; transcript: string }, null];
  save_cloud_segments_to_db: [{ id: number; cloudSegments: string }, null];
  save_speaker_map_to_db: [{ id: number; speakerMap: string }, null];
  get_storage_usage: [None, StorageUsage];
  get_recordings_dir: [None, string];
  cleanup_audio_storage: [{ maxAgeDays: number } | { maxTotalBytes: number }, CleanupResult];
  // With maxBytes, a larger file is refused unread with a text that begins "TOO_LARGE:".
  read_audio_file: [{ path: string; maxBytes?: number }, Uint8Array];
  // Audio capture and recording.
  get_audio_devices: [None, AudioDevice[]];
  init_audio_engine: [{ device: string | null }, null];
  update_audio_settings: [{ threshold: number; silenceMs: number }, null];
  set_cloud_mode: [{ cloudStreaming: boolean; mergeChannels: boolean }, null];
  set_live_diarize_mode: [{ enabled: boolean }, null];
  // Answers the new recording's session key (see SessionKeyed).
  start_recording: [None, string];
  stop_recording: [None, null];
  session_busy: [None, boolean];
  start_mic_preview: [None, null];
  stop_mic_preview: [None, null];
  recover_recordings: [{ marker: LeftoverMarker | null }, RecoveryReport];
  // Transcription and upload.
  cancel_transcription: [None, number];
  upload_cloud_audio: [
    {
      path: string;
      url: string;
      token: string;
      fields: [string, string][];
      maxBytes: number;
      maxMinutes: number | null;
      opusBitratePerChannel: number;
      wavWhenFits: boolean;
      idempotencyKey: string | null;
      requestTimeoutSecs: number | null;
    },
    UploadOutcome,
  ];
  extract_meeting_channel: [{ path: string }, string];
  delete_diarize_temp: [{ path: string }, null];
  // The assistant's session file.
  mcp_write_session: [{ session: string }, null];
  mcp_clear_session: [None, null];
  mcp_server_command: [None, string];
  // Offered by the native table though the page calls them not: a greeting, the end of the
  // level listener, and a direct save of a row (the real-window tests use it).
  greet: [{ name: string }, string];
  stop_audio_listener: [None, null];
  save_recording_to_db: [{ recording: Recording; segments: Segment[] }, Recording];
  // Plug-ins of the shell.
  "plugin:app|version": [None, string];
  "plugin:app|name": [None, string];
  "plugin:app|identifier": [None, string];
  "plugin:clipboard-manager|write_text": [{ text: string }, null];
  "plugin:dialog|message": [
    {
      message: string;
      title?: string;
      kind?: "info" | "warning" | "error";
      buttons: "Ok" | "OkCancel" | "YesNo";
      okLabel?: string;
      cancelLabel?: string;
    },
    boolean,
  ];
  "plugin:dialog|save": [{ title?: string; defaultPath?: string; filters?: DialogFilter[] }, string | null];
  "plugin:event|listen": [{ event: string }, number];
  "plugin:event|unlisten": [{ event: string; id: number }, null];
  "plugin:event|emit": [{ event: string; payload: unknown }, null];
  "plugin:event|emit_to": [{ target: string; event: string; payload: unknown }, null];
  "plugin:fs|write_file": [{ path: string; data: Uint8Array }, null];
  "plugin:fs|open": [{ path: string; options: { write: boolean; append: boolean } }, number];
  "plugin:fs|write": [{ rid: number; data: string }, number];
  "plugin:resources|close": [{ rid: number }, null];
  "plugin:opener|open_url": [{ url: string }, null];
  "plugin:opener|open_path": [{ path: string }, null];
  "plugin:opener|reveal_item_in_dir": [{ paths: string[] }, null];
  "plugin:shell|open": [{ path: string }, null];
  "plugin:process|restart": [None, null];
  "plugin:process|exit": [{ code: number }, null];
  "plugin:updater|check": [None, UpdateMetadata | null];
  "plugin:updater|download_and_install": [{ version: string; channel: string }, null];
  "plugin:updater|download": [{ version: string }, null];
  "plugin:updater|install": [{ version: string }, null];
  "plugin:window|start_dragging": [{ label: string }, null];
  "plugin:window|minimize": [{ label: string }, null];
  "plugin:window|toggle_maximize": [{ label: string }, null];
  "plugin:window|close": [{ label: string }, null];
  "plugin:window|destroy": [{ label?: string }, null];
  "plugin:window|is_decorated": [{ label: string }, boolean];
  "plugin:window|is_maximized": [{ label: string }, boolean];
  "plugin:window|is_minimized": [{ label: string }, boolean];
  "plugin:window|inner_size": [{ label: string }, PhysicalSize];
}

export type CommandName = keyof NativeCommands;
export type CommandArgs<C extends CommandName> = NativeCommands[C][0];
export type CommandResult<C extends CommandName> = NativeCommands[C][1];

// Event name -> payload as the page's handlers see it.
export interface NativeEvents {
  "audio-amplitude": AudioAmplitude;
  "audio-error": string;
  "audio-warning": string;
  "audio-warning-cleared": null;
  // Why the microphone could not be opened during a recording ("mikrofonen används av en annan
  // app", "ingen mikrofon hittades", "ljudsystemet svarar inte"): "DU" is not recorded meanwhile.
  "mic-unavailable": string;
  // The recording's microphone is this device now (a switch of the default, or back after a loss).
  "mic-device-changed": string;
  "sys-device-changed": string;
  "cloud-chunk-ready": CloudChunk;
  "live-diarize-pcm": LiveDiarizePcm;
  "history-updated": RecordingWithDiagnostics;
  "recording-processing": SessionRecording;
  "recording-settled": RecordingWithDiagnostics;
  "recording-discarded": DiscardedRecording;
  "recording-failed": RecordingFailed;
  "recording-removed": RecordingFileRef;
  "session-complete": string;
  "storage-cleaned": CleanupResult;
  "transcription-chunk": TranscriptionChunk;
  "transcription-error": string;
  "transcription-segment-skipped": null;
  "transcription-after-save": null;
  "window-resized": PhysicalSize;
  "window-close-requested": null;
  // Emitted by the page itself after a cloud result or a recovery reached the library.
  "recording-synced": null;
  "recordings-recovered": unknown;
}

export type EventName = keyof NativeEvents;
