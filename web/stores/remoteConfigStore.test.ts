import { describe, expect, it } from "vitest";
import { applyRemoteConfig, defaultRemoteConfig } from "./remoteConfigStore";

const apply = (answer: unknown) => applyRemoteConfig(defaultRemoteConfig(), answer);

describe("applyRemoteConfig", () => {
  it("gives the defaults for an empty or odd answer", () => {
    for (const answer of [{}, null, [], "x"]) expect(apply(answer)).toEqual(defaultRemoteConfig());
  });

  it.each([
    [
      { opus_bitrate_per_channel: 0, opus_only_when_needed: false },
      { opusBitratePerChannel: 0, onlyWhenNeeded: false, source: "server" },
    ],
    [
      { opus_bitrate_per_channel: 5999, opus_only_when_needed: false },
      { opusBitratePerChannel: 24000, onlyWhenNeeded: true, source: "fallback" },
    ],
    [{ opus_bitrate_per_channel: 24000.5 }, { opusBitratePerChannel: 24000, onlyWhenNeeded: true, source: "fallback" }],
    [{ opus_bitrate_per_channel: 64000 }, { opusBitratePerChannel: 64000, onlyWhenNeeded: true, source: "fallback" }],
    [
      { opus_bitrate_per_channel: 128000, opus_only_when_needed: true },
      { opusBitratePerChannel: 128000, onlyWhenNeeded: true, source: "server" },
    ],
    [{ opus_bitrate_per_channel: 128001 }, { opusBitratePerChannel: 24000, onlyWhenNeeded: true, source: "fallback" }],
    [
      { opus_bitrate_per_channel: "24000", opus_only_when_needed: false },
      { opusBitratePerChannel: 24000, onlyWhenNeeded: true, source: "fallback" },
    ],
    [
      { opus_bitrate_per_channel: 6000, opus_only_when_needed: "false" },
      { opusBitratePerChannel: 6000, onlyWhenNeeded: true, source: "fallback" },
    ],
  ])("upload policy from %j", (answer, policy) => {
    expect(apply(answer).uploadPolicy).toEqual(policy);
  });

  it.each([
    [{ cloud_jobs_poll_s: 121 }, { pollS: 5, waitS: 20, maxMinutes: 25 }],
    [
      { cloud_jobs_poll_s: 0.5, cloud_jobs_wait_s: 60 },
      { pollS: 0.5, waitS: 60, maxMinutes: 25 },
    ],
    [
      { cloud_jobs_poll_s: 120, cloud_jobs_wait_s: 61, max_cloud_job_minutes_async: 600 },
      { pollS: 120, waitS: 20, maxMinutes: 600 },
    ],
    [
      { cloud_jobs_poll_s: 0, cloud_jobs_wait_s: -1, max_cloud_job_minutes_async: 601 },
      { pollS: 5, waitS: 20, maxMinutes: 25 },
    ],
    [
      { cloud_jobs_poll_s: "10", max_cloud_job_minutes_async: Number.NaN },
      { pollS: 5, waitS: 20, maxMinutes: 25 },
    ],
  ])("cloud job polling from %j", (answer, jobs) => {
    expect(apply(answer).asyncJobs).toEqual(jobs);
  });

  it.each([
    [{ diarize_enabled: true }, true, true],
    [{ diarize_enabled: true, diarize_after_meeting_enabled: null }, false, true],
    [{ diarize_enabled: false, diarize_after_meeting_enabled: true }, true, false],
    [{ diarize_enabled: true, job_diarize_enabled: false }, true, false],
    [{ diarize_enabled: "true" }, false, false],
  ])("diarization flags from %j", (answer, after, job) => {
    const config = apply(answer);
    expect([config.diarizeEnabled, config.jobDiarizeEnabled]).toEqual([after, job]);
  });

  it("takes only the JSON value true for the plain switches", () => {
    expect(apply({ live_diarize_enabled: "true", mcp_available: 1 })).toMatchObject({
      liveDiarizeEnabled: false,
      mcpAvailable: false,
    });
    expect(apply({ live_diarize_enabled: true, mcp_available: true, diarize_enabled: true })).toMatchObject({
      liveDiarizeEnabled: true,
      mcpAvailable: true,
    });
  });

  it("has no upper bound for the longest cloud job, and a default for nonsense", () => {
    expect(apply({ max_cloud_job_minutes: 9000 }).maxCloudJobMinutes).toBe(9000);
    expect(apply({ max_cloud_job_minutes: 0 }).maxCloudJobMinutes).toBe(25);
    expect(apply({ max_cloud_job_minutes: "30" }).maxCloudJobMinutes).toBe(25);
  });

  it("keeps the message and version in force when a later answer has none", () => {
    const first = apply({ motd: "Hej", latest_version: "0.13.0", download_url: "https://example.se/dl" });
    expect(first).toMatchObject({
      motd: "Hej",
      latestVersion: "0.13.0",
      updateAvailable: true,
      downloadUrl: "https://example.se/dl",
    });
    const second = applyRemoteConfig(first, { motd: "", latest_version: "", download_url: "" });
    expect(second).toMatchObject({
      motd: "Hej",
      latestVersion: "0.13.0",
      updateAvailable: true,
      downloadUrl: "https://example.se/dl",
    });
    expect(applyRemoteConfig(first, { latest_version: "0.12.6" }).updateAvailable).toBe(false);
  });
});
