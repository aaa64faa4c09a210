// Every local-storage key of the interface and the module that owns it. The analytics client
// keeps its own keys besides these (names chosen by that client).
export const storageKeys = {
  settings: "vokt-settings",
  auth: "vokt_auth",
  transcription: "vokt-transcription-session",
  pendingCloudJobs: "vokt-pending-cloud-jobs",
  panelLayout: "vokt_panel_layout",
  recordingMarker: "vokt_recording_marker",
  feedback: "vokt_feedback",
  feedbackOutbox: "vokt_feedback_outbox",
  lastOpenedAt: "vokt_last_opened_at",
  firstRunDone: "vokt_first_run_done",
  installLogPending: "vokt_install_log_pending",
  motdAck: "vokt_motd_ack",
} as const;

export type StorageKey = (typeof storageKeys)[keyof typeof storageKeys];

export const storageKeyOwners: Readonly<Record<StorageKey, string>> = {
  "vokt-settings": "stores/useSettingsStore",
  vokt_auth: "stores/useAuthStore",
  "vokt-transcription-session": "stores/useTranscriptionStore",
  "vokt-pending-cloud-jobs": "cloud jobs",
  vokt_panel_layout: "shell panel layout",
  vokt_recording_marker: "recording marker",
  vokt_feedback: "feedback prompts",
  vokt_feedback_outbox: "feedback prompts",
  vokt_last_opened_at: "feedback prompts",
  vokt_first_run_done: "shell start gate",
  vokt_install_log_pending: "shell start gate",
  vokt_motd_ack: "remote configuration",
};
