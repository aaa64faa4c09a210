// The text fields of a job upload, in the order the service reads them.

export type UploadField = readonly [name: string, value: string];

export interface JobUploadSettings {
  retentionPolicy: string;
  transcriptionLanguage: string | null | undefined;
  cloudSync: boolean;
}

export interface JobUploadOptions {
  templateId?: string;
  performAnalysis: boolean;
  // The caller's choice; without one the sync setting decides.
  persist?: boolean | null;
  diarize?: boolean;
  numSpeakers?: number | null;
  micSpeakers?: number | null;
  async?: boolean;
}

const positive = (n: number | null | undefined): n is number => typeof n === "number" && n > 0;

export function jobUploadFields(settings: JobUploadSettings, options: JobUploadOptions): UploadField[] {
  const persist = options.persist ?? settings.cloudSync;
  const fields: UploadField[] = [
    ["retention_policy", settings.retentionPolicy],
    ["template_id", options.templateId ?? "general"],
    ["perform_analysis", String(options.performAnalysis)],
    ["language", settings.transcriptionLanguage || "sv"],
    ["persist", String(persist)],
  ];
  if (options.diarize) fields.push(["diarize", "true"]);
  if (positive(options.numSpeakers)) fields.push(["num_speakers", String(options.numSpeakers)]);
  if (options.diarize && positive(options.micSpeakers)) fields.push(["mic_speakers", String(options.micSpeakers)]);
  if (options.async) fields.push(["async", "true"]);
  return fields;
}
