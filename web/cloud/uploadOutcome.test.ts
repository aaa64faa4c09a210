import { describe, expect, it, vi } from "vitest";

import {
  nativeUploadFacts,
  pageUploadReporter,
  reportUploadOutcome,
  unreachableUploadFacts,
  uploadOutcomeFromStatus,
  type UploadFacts,
} from "./uploadOutcome";

const facts: UploadFacts = {
  path: "desktop_autosync",
  sizeBytes: 1_048_576 * 12.345,
  format: "opus",
  channels: 2,
  durationSecs: 25 * 60 + 33,
  opusBitrate: 48_000,
  policySource: "server",
};

describe("upload outcome", () => {
  it.each([
    [200, "ok"],
    [201, "ok"],
    [299, "ok"],
    [300, "failed_server"],
    [199, "failed_server"],
    [413, "blocked_size"],
    [401, "failed_server"],
    [503, "failed_server"],
  ])("status %d is %s", (status, outcome) => {
    expect(uploadOutcomeFromStatus(status)).toBe(outcome);
  });

  it("a reporter called twice sends one event, with the first outcome", () => {
    const capture = vi.fn();
    const report = reportUploadOutcome(capture, facts);
    report("blocked_duration");
    report("ok", 200);
    expect(capture).toHaveBeenCalledTimes(1);
    expect(capture).toHaveBeenCalledWith("cloud_upload_outcome", {
      path: "desktop_autosync",
      outcome: "blocked_duration",
      mechanism: "multipart",
      size_mb: 12.35,
      duration_min: 25.6,
      format: "opus",
      channels: 2,
      http_status: null,
      opus_bitrate: 48_000,
      policy_source: "server",
    });
  });

  it("a failing capture is swallowed and still counts as sent", () => {
    const capture = vi.fn(() => {
      throw new Error("analytics down");
    });
    const report = reportUploadOutcome(capture, facts);
    expect(() => report("ok", 201)).not.toThrow();
    report("ok", 201);
    expect(capture).toHaveBeenCalledTimes(1);
  });

  it("a page upload takes its size from the bytes and the rest from the WAV header", () => {
    const capture = vi.fn();
    const bytes = new Uint8Array(44 + 32_000);
    const view = new DataView(bytes.buffer);
    [..."RIFF"].forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
    [..."WAVEfmt "].forEach((c, i) => view.setUint8(8 + i, c.charCodeAt(0)));
    view.setUint32(16, 16, true);
    view.setUint16(22, 1, true);
    view.setUint32(28, 32_000, true);
    [..."data"].forEach((c, i) => view.setUint8(36 + i, c.charCodeAt(0)));
    pageUploadReporter(capture, "desktop_diarize_stop", bytes)("failed_server", 500);
    expect(capture.mock.calls[0]?.[1]).toMatchObject({
      path: "desktop_diarize_stop",
      size_mb: 0.03,
      duration_min: 0,
      format: "wav",
      channels: 1,
      http_status: 500,
      opus_bitrate: null,
      policy_source: null,
    });

    const unknown = vi.fn();
    pageUploadReporter(unknown, "desktop_sync_list", new Uint8Array(3))("ok", 200);
    expect(unknown.mock.calls[0]?.[1]).toMatchObject({ format: "unknown", channels: null, duration_min: null });
  });

  it("the native command's zeros mean no channels and no Opus bitrate", () => {
    expect(
      nativeUploadFacts(
        "desktop_retranscribe",
        { size_bytes: 100, format: "wav", channels: 0, duration_secs: 90, opus_bitrate: 0 },
        "fallback",
      ),
    ).toEqual({
      path: "desktop_retranscribe",
      sizeBytes: 100,
      format: "wav",
      channels: null,
      durationSecs: 90,
      opusBitrate: null,
      policySource: "fallback",
    });
    expect(unreachableUploadFacts("desktop_autosync", "server")).toEqual({
      path: "desktop_autosync",
      sizeBytes: 0,
      format: "unknown",
      channels: null,
      durationSecs: null,
      opusBitrate: null,
      policySource: "server",
    });
  });
});
