// Surroundings of the cloud job flows in unit tests: a signed-in account, the remote
// configuration, a scripted fetch that records every request, and the analytics events sent.
import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import type { UploadOutcome } from "../native/records";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";
import { useMeetingWorkStore } from "../stores/meetingWork";
import { defaultRemoteConfig, useRemoteConfigStore } from "../stores/remoteConfigStore";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { usePendingCloudJobsStore } from "./usePendingCloudJobsStore";

export interface SeenRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

export type FetchScript = (request: SeenRequest, init: RequestInit | undefined) => Response | Promise<Response>;

export interface CloudKit {
  bridge: FakeBridge;
  requests: SeenRequest[];
  script(next: FetchScript): void;
  uninstall(): void;
}

export const BASE = "http://cloud.test/api/v1";
const fetchBefore = globalThis.fetch;

export function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

export function installCloudKit(options: { cloudJobsAsync?: boolean | null } = {}): CloudKit {
  installMemoryStorage();
  const bridge = installFakeBridge();
  const requests: SeenRequest[] = [];
  let script: FetchScript = () => json({ detail: "inget svar skrivet" }, 500);
  globalThis.fetch = (async (input: unknown, init?: RequestInit) => {
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((value, key) => (headers[key] = value));
    const request = { method: init?.method ?? "GET", url: String(input), headers, body: init?.body };
    requests.push(request);
    return script(request, init);
  }) as typeof fetch;
  useSettingsStore.setState({ backendUrl: "http://cloud.test", cloudSync: false, retentionPolicy: "24h" });
  useRemoteConfigStore.setState(defaultRemoteConfig());
  useAuthStore.setState({
    token: "tok",
    userId: "u1",
    email: "a@b.se",
    expiresAt: Date.now() / 1000 + 3600,
    isSignedIn: true,
    cloudJobsAsync: options.cloudJobsAsync === undefined ? false : options.cloudJobsAsync,
  });
  usePendingCloudJobsStore.setState({ jobs: {} });
  useMeetingWorkStore.setState({ running: {} });
  useAppStore.getState().resetToLive();
  useAppStore.setState({ isRecording: false, cloudStreamingActive: false, currentSessionId: null });
  useTranscriptionStore.setState({ segments: [], isProcessing: false });
  return {
    bridge,
    requests,
    script: (next) => (script = next),
    uninstall: () => {
      bridge.uninstall();
      globalThis.fetch = fetchBefore;
    },
  };
}

// What upload_cloud_audio answers for a file it sent.
export function sent(status: number, body: unknown, extra: Partial<UploadOutcome> = {}): UploadOutcome {
  return {
    outcome: "sent",
    status,
    body: typeof body === "string" ? body : JSON.stringify(body),
    format: "opus",
    size_bytes: 2_000_000,
    duration_secs: 600,
    channels: 2,
    opus_bitrate: 24_000,
    ...extra,
  };
}
