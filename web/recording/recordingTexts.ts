// The recording road's texts for the user and its log lines.

export const TEXTS = {
  statusReady: "Redo",
  statusRecording: "Spelar in...",
  sourcesChip: "Systemljud + Mic",
  micLabel: "Mic",
  micMissing: "DU spelas inte in",
  sysLabel: "Sys",
  listening: "Lyssnar…",
  cancel: "Avbryt",
  transcriptionErrorPrefix: "Transkriberingsfel: ",
  unknownError: "Okänt fel",
  micSilent:
    "Mikrofonen har inte hört något än. Pratar du utan att din text syns, kontrollera att rätt mikrofon är vald.",
  segmentSkipped: "En del av inspelningen tog för lång tid att transkribera och hoppades över.",
  cloudChunkGaveUp: "En del av mötet kunde inte transkriberas i molnet. Ljudet finns kvar i inspelningen.",
  modeMenuTitle: "Inspelningsläge",
  modeMenuLine: "Var ljudet bearbetas.",
  modeCloud: "Moln",
  modeCloudLine: "Högsta precisionen. Ljudet bearbetas på EU-servrar.",
  modeLocal: "Lokalt",
  modeLocalLine: "Ljudet lämnar aldrig datorn. Fungerar offline.",
  modeOffline: "Lokalt — offline",
  modeProcessing: "Bearbetar...",
  modeRecordingPrefix: "Spelar in • ",
} as const;

export const TOAST_MS = {
  micSilent: 10_000,
  transcriptionError: 6_000,
  segmentSkipped: 6_000,
  cloudChunkFailure: 6_000,
  recovery: 15_000,
  // A recording stopped by a full disk, or a save that failed: long enough to be read after the fact.
  recordingFailed: 30_000,
} as const;

export const LOG = {
  toggleFailed: "Failed to toggle recording:",
  setCloudModeFailed: "set_cloud_mode failed:",
  killTranscriptionFailed: "Failed to kill transcription process:",
  stopBackendFailed: "Failed to stop backend recording:",
  recoveryFailed: "Återställningen misslyckades:",
  chunkHandlerThrew: "Cloud chunk handler threw:",
  chunkFailed: "Cloud chunk failed:",
  chunkNotApplied: "Cloud chunk could not be applied:",
  persistFailed: "persistSegments failed:",
  liveMintFailed: "Live-diarize: mintning misslyckades:",
  liveSetModeFailed: "Live-diarize: set_live_diarize_mode(true) misslyckades:",
  liveSocketFailed: "Live-diarize: kunde inte öppna WebSocket:",
  liveRemintFailed: "Live-diarize: re-mint misslyckades:",
  liveDegraded: "Live-diarize: för många misslyckade omkopplingar → degraderar till batch.",
  liveNamingFailed: "Live-namngivning misslyckades:",
} as const;

// The error toast of a failed start or stop.
export function transcriptionErrorText(error: unknown): string {
  let message = "";
  if (error instanceof Error) message = error.message;
  else if (typeof error === "string") message = error;
  else if (error != null) message = String(error);
  return TEXTS.transcriptionErrorPrefix + (message || TEXTS.unknownError);
}
