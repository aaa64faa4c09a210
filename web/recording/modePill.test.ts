import { describe, expect, it } from "vitest";
import { chooseMode, highlightedEntry, modePill, type PillInputs } from "./modePill";

const idle: PillInputs = {
  isRecording: false,
  isProcessing: false,
  uploadStatus: "idle",
  processingStatus: null,
  isOnline: true,
  recordingMode: "cloud",
  signedIn: true,
  effectiveMode: "cloud",
};

describe("modePill", () => {
  it.each<[string, Partial<PillInputs>, string, string, boolean]>([
    ["recording in the cloud", { isRecording: true }, "recording", "Spelar in • Moln", false],
    ["recording signed out", { isRecording: true, signedIn: false }, "recording", "Spelar in • Lokalt", false],
    ["finishing", { isProcessing: true }, "processing", "Bearbetar...", false],
    ["uploading", { uploadStatus: "uploading" }, "processing", "Bearbetar...", false],
    ["a pending job", { processingStatus: "PENDING" }, "processing", "Bearbetar...", false],
    ["a running job", { processingStatus: "PROCESSING" }, "processing", "Bearbetar...", false],
    ["offline in cloud mode", { isOnline: false, effectiveMode: "local" }, "offline", "Lokalt — offline", true],
    [
      "offline in local mode",
      { isOnline: false, recordingMode: "local", effectiveMode: "local" },
      "normal",
      "Lokalt",
      true,
    ],
    ["signed out", { signedIn: false }, "normal", "Lokalt", true],
    ["cloud", {}, "normal", "Moln", true],
    [
      "cloud with minutes",
      { recordingMode: "cloud_analysis", effectiveMode: "cloud_analysis" },
      "normal",
      "Moln",
      true,
    ],
  ])("%s", (_name, change, state, label, opens) => {
    expect(modePill({ ...idle, ...change })).toMatchObject({ state, label, opensMenu: opens });
  });

  it("shows the hard-drive mode while signed out", () => {
    expect(modePill({ ...idle, signedIn: false }).shownMode).toBe("local");
  });
});

describe("chooseMode", () => {
  it("turning the cloud on offline keeps the effective mode local and reports it", () => {
    expect(chooseMode("cloud", { recordingMode: "local", isOnline: false })).toEqual({
      recordingMode: "cloud",
      effectiveMode: "local",
      cloudEnabled: true,
    });
    expect(modePill({ ...idle, isOnline: false, recordingMode: "cloud", effectiveMode: "local" }).label).toBe(
      "Lokalt — offline",
    );
  });

  it.each([
    ["cloud", "cloud_analysis", true, { recordingMode: "cloud", effectiveMode: "cloud", cloudEnabled: false }],
    ["local", "cloud", true, { recordingMode: "local", effectiveMode: "local", cloudEnabled: false }],
    ["cloud", "local", true, { recordingMode: "cloud", effectiveMode: "cloud", cloudEnabled: true }],
  ] as const)("%s from %s online=%s", (entry, recordingMode, isOnline, result) => {
    expect(chooseMode(entry, { recordingMode, isOnline })).toEqual(result);
  });

  it("highlights the entry of the mode", () => {
    expect([highlightedEntry("cloud"), highlightedEntry("cloud_analysis"), highlightedEntry("local")]).toEqual([
      "cloud",
      "cloud",
      "local",
    ]);
  });
});
