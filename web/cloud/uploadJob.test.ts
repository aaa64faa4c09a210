// The job upload: what the native command is asked, the page upload when it cannot read the
// file, the refusals and their one analytics event, and asynchronous jobs that wait.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const events = vi.hoisted(() => [] as [string, Record<string, unknown> | undefined][]);
vi.mock("../analytics/telemetry", async (original) => ({
  ...(await original<typeof import("../analytics/telemetry")>()),
  captureEvent: (event: string, properties?: Record<string, unknown>) => events.push([event, properties]),
}));

import type { UploadOutcome } from "../native/records";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import { useAuthStore } from "../stores/useAuthStore";
import { BASE, installCloudKit, json, sent, type CloudKit } from "./cloudJobTestKit.testutil";
import { awaitCloudJob, uploadJob } from "./uploadJob";
import { MAX_UPLOAD_BYTES } from "./uploadLimits";
import { usePendingCloudJobsStore } from "./usePendingCloudJobsStore";

let kit: CloudKit;
beforeEach(() => {
  events.length = 0;
  kit = installCloudKit();
});
afterEach(() => kit.uninstall());

const request = (extra: Partial<Parameters<typeof uploadJob>[0]> = {}) => ({
  label: "desktop_autosync" as const,
  filePath: "/data/recordings/session_1.wav",
  token: "tok",
  performAnalysis: true,
  ...extra,
});
const context = { recordingId: 7, purpose: "autosync" as const };
const outcomes = () => events.filter(([name]) => name === "cloud_upload_outcome").map(([, p]) => p);
const completed = { id: "j1", status: "COMPLETED", result: { text: "hej" } };

// A minimal WAV: 16-byte "fmt " chunk, mono, 32,000 bytes a second, then the data.
function wav(dataBytes: number): Uint8Array {
  const bytes = new Uint8Array(44 + dataBytes);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  text(0, "RIFF");
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(22, 1, true);
  view.setUint32(28, 32_000, true);
  text(36, "data");
  view.setUint32(40, dataBytes, true);
  return bytes;
}

describe("the native upload's arguments", () => {
  it.each([
    ["the service's policy", { opusBitratePerChannel: 32_000, onlyWhenNeeded: true, source: "server" as const }, false],
    [
      "a bitrate of 0 (always the WAV)",
      { opusBitratePerChannel: 0, onlyWhenNeeded: false, source: "fallback" as const },
      false,
    ],
    ["an asynchronous job", { opusBitratePerChannel: 24_000, onlyWhenNeeded: true, source: "fallback" as const }, true],
  ])("%s", async (_name, uploadPolicy, asynchronous) => {
    useAuthStore.setState({ cloudJobsAsync: asynchronous });
    useRemoteConfigStore.setState({
      uploadPolicy,
      maxCloudJobMinutes: 25,
      asyncJobs: { pollS: 5, waitS: 20, maxMinutes: 240 },
    });
    kit.bridge.answer("upload_cloud_audio", sent(200, completed));
    await uploadJob(request({ context }));
    const args = kit.bridge.callsOf("upload_cloud_audio")[0] as Record<string, unknown>;
    const key = asynchronous ? usePendingCloudJobsStore.getState().jobs : null;
    expect(args).toMatchObject({
      path: "/data/recordings/session_1.wav",
      url: `${BASE}/jobs`,
      token: "tok",
      maxBytes: MAX_UPLOAD_BYTES,
      maxMinutes: asynchronous ? 240 : 25,
      opusBitratePerChannel: uploadPolicy.opusBitratePerChannel,
      wavWhenFits: uploadPolicy.onlyWhenNeeded,
      requestTimeoutSecs: asynchronous ? 600 : 1800,
    });
    expect(args.fields).toEqual([
      ["retention_policy", "24h"],
      ["template_id", "general"],
      ["perform_analysis", "true"],
      ["language", "sv"],
      ["persist", "false"],
      ...(asynchronous ? [["async", "true"]] : []),
    ]);
    if (asynchronous) {
      expect(typeof args.idempotencyKey).toBe("string");
      expect(key).toEqual({}); // settled at once: the entry is gone
    } else {
      expect(args.idempotencyKey).toBeNull();
    }
    expect(outcomes()).toEqual([
      expect.objectContaining({ outcome: "ok", http_status: 200, policy_source: uploadPolicy.source }),
    ]);
  });

  it("a retried asynchronous upload sends the same key", async () => {
    useAuthStore.setState({ cloudJobsAsync: true });
    kit.bridge.fail("upload_cloud_audio", "Tidsgränsen passerades");
    await expect(uploadJob(request({ context }))).rejects.toThrow("Uppladdningen misslyckades: Tidsgränsen passerades");
    kit.bridge.answer("upload_cloud_audio", sent(200, completed));
    await uploadJob(request({ context }));
    const keys = kit.bridge.callsOf("upload_cloud_audio").map((a) => a?.idempotencyKey);
    expect(keys[0]).toEqual(keys[1]);
    expect(typeof keys[0]).toBe("string");
  });

  it("without a known switch, one refresh of the sign-in decides", async () => {
    useAuthStore.setState({ cloudJobsAsync: null });
    kit.script((r) =>
      r.url.endsWith("/auth/desktop-refresh")
        ? json({ token: "tok2", user: { id: "u1", cloud_jobs_async: true }, expires_at: Date.now() / 1000 + 3600 })
        : json({}, 500),
    );
    kit.bridge.answer("upload_cloud_audio", sent(200, completed));
    await uploadJob(request({ context }));
    expect(kit.bridge.callsOf("upload_cloud_audio")[0]?.fields).toContainEqual(["async", "true"]);
  });
});

describe("when the native upload cannot do it", () => {
  it("UNSUPPORTED: the page posts the file with the same fields and key", async () => {
    useAuthStore.setState({ cloudJobsAsync: true });
    kit.bridge.fail("upload_cloud_audio", "UNSUPPORTED: unknown format");
    kit.bridge.answer("read_audio_file", wav(64_000));
    let form: FormData | null = null;
    kit.script((r) => {
      form = r.body as FormData;
      return json(completed);
    });
    await uploadJob(request({ context }));
    const nativeArgs = kit.bridge.callsOf("upload_cloud_audio")[0] as Record<string, unknown>;
    expect(kit.bridge.callsOf("read_audio_file")).toEqual([
      { path: "/data/recordings/session_1.wav", maxBytes: MAX_UPLOAD_BYTES },
    ]);
    expect(kit.requests[0]).toMatchObject({ method: "POST", url: `${BASE}/jobs` });
    expect(kit.requests[0]?.headers["x-idempotency-key"]).toBe(nativeArgs.idempotencyKey);
    const sentForm = form as unknown as FormData;
    expect([...sentForm.keys()]).toEqual(["file", ...(nativeArgs.fields as [string, string][]).map(([n]) => n)]);
    expect((sentForm.get("file") as File).name).toBe("session_1.wav");
    expect(outcomes()).toEqual([
      expect.objectContaining({ outcome: "ok", format: "wav", channels: 1, duration_min: 0 }),
    ]);
  });

  it.each([
    ["the native side refuses the file", "Åtkomst nekad: bara Vokts egna ljudfiler kan läsas.", false],
    ["the page's post is cut off", null, true],
  ])("UNSUPPORTED and %s: the failure is told in Swedish", async (_name, readFailure, postAborts) => {
    kit.bridge.fail("upload_cloud_audio", "UNSUPPORTED: unknown format");
    if (readFailure) kit.bridge.fail("read_audio_file", readFailure);
    else kit.bridge.answer("read_audio_file", wav(64_000));
    kit.script(() => {
      if (postAborts) throw new DOMException("The operation was aborted.", "AbortError");
      return json(completed);
    });
    const failure = await uploadJob(request()).then(
      () => null,
      (error: unknown) => (error as Error).message,
    );
    expect(failure).toBe(
      readFailure
        ? `Kunde inte läsa ljudfilen: /data/recordings/session_1.wav (${readFailure})`
        : "Uppladdningen misslyckades: Begäran avbröts.",
    );
  });

  it("NETWORK: the service could not be reached", async () => {
    kit.bridge.fail("upload_cloud_audio", "NETWORK: connection refused");
    await expect(uploadJob(request())).rejects.toThrow(
      `Kunde inte nå servern på "${BASE}". Kontrollera att servern är igång och att URL:en i inställningar är korrekt.`,
    );
    expect(outcomes()).toEqual([expect.objectContaining({ outcome: "failed_network", size_mb: 0, format: "unknown" })]);
  });

  it.each<[string, Partial<UploadOutcome>, string]>([
    [
      "blocked_duration",
      { outcome: "blocked_duration", duration_secs: 26 * 60 },
      "För långt: Mötet är 26 minuter. Molnet tar emot högst 25 minuter per möte.",
    ],
    [
      "blocked_size",
      { outcome: "blocked_size", size_bytes: 40.5 * 1_048_576 },
      "För stort: Filen är 41 MB. Molnet tar emot högst 31 MB per fil.",
    ],
  ])("%s fails with its message and one event", async (outcome, answer, message) => {
    kit.bridge.answer("upload_cloud_audio", sent(0, "", answer));
    await expect(uploadJob(request())).rejects.toThrow(message);
    expect(outcomes()).toEqual([expect.objectContaining({ outcome })]);
  });

  it("a synchronous answer FAILED fails as an asynchronous one does", async () => {
    kit.bridge.answer("upload_cloud_audio", sent(200, { id: "j1", status: "FAILED", error_message: "trasig fil" }));
    await expect(uploadJob(request())).rejects.toThrow("Kunde inte ladda upp: trasig fil");
  });

  it("asked only for the acceptance, an unfinished job comes back unwaited and a FAILED one still fails", async () => {
    let polls = 0;
    kit.script(() => {
      polls += 1;
      return json(completed);
    });
    kit.bridge.answer("upload_cloud_audio", sent(200, { id: "j2", status: "PENDING" }));
    await expect(uploadJob(request({ untilAccepted: true }))).resolves.toEqual({ id: "j2", status: "PENDING" });
    expect(polls).toBe(0);
    kit.bridge.answer("upload_cloud_audio", sent(200, { id: "j3", status: "FAILED", error_message: "trasig fil" }));
    await expect(uploadJob(request({ untilAccepted: true }))).rejects.toThrow("Kunde inte ladda upp: trasig fil");
  });
});

describe("asynchronous jobs", () => {
  beforeEach(() => useAuthStore.setState({ cloudJobsAsync: true }));

  it("an unfinished job keeps its id in the pending entry while it is waited for", async () => {
    useRemoteConfigStore.setState({ asyncJobs: { pollS: 0, waitS: 0, maxMinutes: 25 } });
    kit.bridge.answer("upload_cloud_audio", sent(202, { id: "j9", status: "PENDING" }));
    let polls = 0;
    kit.script((r) => {
      polls += 1;
      expect(usePendingCloudJobsStore.getState().jobs["7:autosync"]?.jobId).toBe("j9");
      expect(r.url).toBe(`${BASE}/jobs/j9?wait=1`);
      return json(polls < 2 ? { id: "j9", status: "PROCESSING" } : completed);
    });
    await expect(uploadJob(request({ context }))).resolves.toMatchObject({ status: "COMPLETED" });
    expect(usePendingCloudJobsStore.getState().jobs).toEqual({});
  });

  it("an entry that already has its job id is waited for without a new upload", async () => {
    usePendingCloudJobsStore.getState().begin(7, "autosync", "u1");
    usePendingCloudJobsStore.getState().setJobId(7, "autosync", "j5");
    kit.script(() => json(completed));
    await uploadJob(request({ context }));
    expect(kit.bridge.callsOf("upload_cloud_audio")).toEqual([]);
  });

  it.each([
    [404, "Kunde inte ladda upp: jobbet finns inte längre hos servern. Försök igen.", false],
    [401, "Unauthorized: utgången", true],
  ])("a %i while waiting", async (status, message, kept) => {
    usePendingCloudJobsStore.getState().begin(7, "autosync", "u1");
    usePendingCloudJobsStore.getState().setJobId(7, "autosync", "j5");
    kit.script(() => json({ detail: "utgången" }, status));
    await expect(awaitCloudJob("j5", context, BASE)).rejects.toThrow(message);
    expect("7:autosync" in usePendingCloudJobsStore.getState().jobs).toBe(kept);
  });
});
