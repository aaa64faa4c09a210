import { describe, expect, it } from "vitest";

import { type JobUploadOptions, type JobUploadSettings, jobUploadFields } from "./jobUploadFields";

const settings: JobUploadSettings = { retentionPolicy: "24h", transcriptionLanguage: "no", cloudSync: false };
const common = [
  ["retention_policy", "24h"],
  ["template_id", "general"],
  ["perform_analysis", "true"],
  ["language", "no"],
  ["persist", "false"],
];

describe("jobUploadFields", () => {
  it.each<[string, JobUploadOptions, string[][]]>([
    ["plain job", { performAnalysis: true }, common],
    ["async job", { performAnalysis: true, async: true }, [...common, ["async", "true"]]],
    [
      "separation with both counts, async last",
      { performAnalysis: true, diarize: true, numSpeakers: 4, micSpeakers: 1, async: true },
      [...common, ["diarize", "true"], ["num_speakers", "4"], ["mic_speakers", "1"], ["async", "true"]],
    ],
    [
      "separation with counts of 0 and none",
      { performAnalysis: true, diarize: true, numSpeakers: 0, micSpeakers: null },
      [...common, ["diarize", "true"]],
    ],
    [
      "microphone speakers only count with separation",
      { performAnalysis: true, numSpeakers: 3, micSpeakers: 2 },
      [...common, ["num_speakers", "3"]],
    ],
  ])("%s", (_what, options, expected) => {
    expect(jobUploadFields(settings, options)).toEqual(expected);
  });

  it("takes the caller's template, analysis and persistence before the settings", () => {
    const fields = jobUploadFields(
      { retentionPolicy: "immediate_delete", transcriptionLanguage: "", cloudSync: true },
      { templateId: "board", performAnalysis: false },
    );
    expect(fields).toEqual([
      ["retention_policy", "immediate_delete"],
      ["template_id", "board"],
      ["perform_analysis", "false"],
      ["language", "sv"],
      ["persist", "true"],
    ]);
    expect(jobUploadFields({ ...settings, cloudSync: true }, { performAnalysis: true, persist: false })[4]).toEqual([
      "persist",
      "false",
    ]);
  });
});
