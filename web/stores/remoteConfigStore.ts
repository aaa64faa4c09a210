import { create } from "zustand";
import { appVersion } from "./constants";
import { compareVersions } from "../lib/compareVersions";
import { downloadPageUrl } from "../lib/siteAddresses";

export interface UploadPolicy {
  opusBitratePerChannel: number;
  onlyWhenNeeded: boolean;
  source: "server" | "fallback";
}

export interface AsyncJobs {
  pollS: number;
  waitS: number;
  maxMinutes: number;
}

export interface RemoteConfig {
  motd: string | null;
  latestVersion: string | null;
  updateAvailable: boolean;
  downloadUrl: string;
  diarizeEnabled: boolean;
  jobDiarizeEnabled: boolean;
  liveDiarizeEnabled: boolean;
  mcpAvailable: boolean;
  maxCloudJobMinutes: number;
  uploadPolicy: UploadPolicy;
  asyncJobs: AsyncJobs;
}

export const defaultUploadPolicy: Readonly<UploadPolicy> = {
  opusBitratePerChannel: 24000,
  onlyWhenNeeded: true,
  source: "fallback",
};

export function defaultRemoteConfig(): RemoteConfig {
  return {
    motd: null,
    latestVersion: null,
    updateAvailable: false,
    downloadUrl: downloadPageUrl(),
    diarizeEnabled: false,
    jobDiarizeEnabled: false,
    liveDiarizeEnabled: false,
    mcpAvailable: false,
    maxCloudJobMinutes: 25,
    uploadPolicy: { ...defaultUploadPolicy },
    asyncJobs: { pollS: 5, waitS: 20, maxMinutes: 25 },
  };
}

type Answer = Record<string, unknown>;

const filledText = (v: unknown): v is string => typeof v === "string" && v !== "";
const positiveFinite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

// A named diarization field decides when the answer has it at all (even null), else the general one.
function diarizationFlag(answer: Answer, field: string): boolean {
  return (field in answer ? answer[field] : answer.diarize_enabled) === true;
}

function uploadPolicyOf(answer: Answer): UploadPolicy {
  const b = answer.opus_bitrate_per_channel;
  if (typeof b !== "number" || !Number.isInteger(b) || !(b === 0 || (b >= 6000 && b <= 128000)))
    return { ...defaultUploadPolicy };
  const only = answer.opus_only_when_needed;
  if (typeof only === "boolean") return { opusBitratePerChannel: b, onlyWhenNeeded: only, source: "server" };
  return { opusBitratePerChannel: b, onlyWhenNeeded: true, source: "fallback" };
}

const capped = (v: unknown, cap: number, fallback: number) => (positiveFinite(v) && v <= cap ? v : fallback);

// One configuration answer on top of the values in force. A value of the wrong type or out of
// range gives that value's default; a missing message or version leaves the one in force.
export function applyRemoteConfig(current: RemoteConfig, answer: unknown): RemoteConfig {
  const a: Answer = typeof answer === "object" && answer !== null && !Array.isArray(answer) ? (answer as Answer) : {};
  const next: RemoteConfig = { ...current };
  if (filledText(a.download_url)) next.downloadUrl = a.download_url;
  if (filledText(a.motd)) next.motd = a.motd;
  if (filledText(a.latest_version)) {
    next.latestVersion = a.latest_version;
    next.updateAvailable = compareVersions(a.latest_version, appVersion) === 1;
  }
  next.diarizeEnabled = diarizationFlag(a, "diarize_after_meeting_enabled");
  next.jobDiarizeEnabled = diarizationFlag(a, "job_diarize_enabled");
  next.liveDiarizeEnabled = a.live_diarize_enabled === true;
  next.mcpAvailable = a.mcp_available === true;
  next.maxCloudJobMinutes = positiveFinite(a.max_cloud_job_minutes) ? a.max_cloud_job_minutes : 25;
  next.uploadPolicy = uploadPolicyOf(a);
  next.asyncJobs = {
    pollS: capped(a.cloud_jobs_poll_s, 120, 5),
    waitS: capped(a.cloud_jobs_wait_s, 60, 20),
    maxMinutes: capped(a.max_cloud_job_minutes_async, 600, 25),
  };
  return next;
}

export interface RemoteConfigState extends RemoteConfig {
  applyConfig(answer: unknown): void;
}

export const useRemoteConfigStore = create<RemoteConfigState>()((set, get) => ({
  ...defaultRemoteConfig(),
  applyConfig: (answer) => set(applyRemoteConfig(get(), answer)),
}));
