// Asynchronous cloud jobs in chromium against the fake service: a job survives a reload and is
// taken up after sign-in without a second upload, and no poll setting makes a busy loop.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { installFakeNative } from "../fake-native/index.ts";
import { openClientPage, type ClientPage } from "./page.ts";

// Stands in for the native upload command: posts the fields (and the key) as the program would.
async function nativeUpload(args: Record<string, unknown>) {
  const form = new FormData();
  form.append("file", new Blob([new Uint8Array(64)], { type: "audio/wav" }), "session.wav");
  for (const [name, value] of args.fields as [string, string][]) form.append(name, value);
  const headers: Record<string, string> = { Authorization: `Bearer ${String(args.token)}` };
  if (typeof args.idempotencyKey === "string") headers["X-Idempotency-Key"] = args.idempotencyKey;
  const response = await fetch(String(args.url), { method: "POST", body: form, headers });
  return {
    outcome: "sent",
    status: response.status,
    body: await response.text(),
    format: "wav",
    size_bytes: 64,
    duration_secs: 60,
    channels: 2,
    opus_bitrate: 0,
  };
}

const row = { id: 7, filename: "m.wav", file_path: "/data/session_1.wav", created_at: "2026-01-01", speaker_map: null };

let client: ClientPage;
beforeAll(async () => {
  client = await openClientPage({
    beforeLoad: (page) =>
      installFakeNative(page.context(), { handlers: { upload_cloud_audio: nativeUpload }, library: { recordings: [row] } }),
  });
});
afterAll(async () => client?.close());

const signIn = (asyncJobs: boolean) =>
  client.run(
    `vt.stores.useAuthStore.getState().setSession("tok", { id: "user-1", cloud_jobs_async: ${asyncJobs} }, 4102444800)`,
  );
const jobPosts = async () => (await client.cloud.requests()).filter((r) => r.method === "POST" && r.path === "/api/v1/jobs");
const polls = async () => (await client.cloud.requests()).filter((r) => r.method === "GET" && r.path.startsWith("/api/v1/jobs/"));

describe("asynchronous cloud jobs", () => {
  it("across a reload: no second upload, the wait ends COMPLETED, the row is written, the entry is gone", async () => {
    await client.cloud.reset();
    await client.cloud.jobs({ completeAfterPolls: null });
    await signIn(true);
    // The upload answers PENDING; the page then waits, and is reloaded in the middle of it.
    void client.run(
      `vt.uploadJob.uploadJob({ label: "desktop_autosync", filePath: "/data/session_1.wav", token: "tok", context: { recordingId: 7, purpose: "autosync" } })`,
    ).catch(() => undefined); // the reload ends this page's wait
    await client.page.waitForFunction(() => {
      const jobs = window.vt.stores.usePendingCloudJobsStore.getState().jobs as Record<string, { jobId: string | null }>;
      return jobs["7:autosync"]?.jobId != null;
    });
    const [post] = await jobPosts();
    expect(post!.parts!.find((p) => p.name === "async")?.text).toBe("true");
    const jobId = (await client.cloud.jobs())[0]!.id;
    await client.reload();
    const pollsBefore = (await polls()).length;
    await client.run(`vt.stores.useRemoteConfigStore.setState({ asyncJobs: { pollS: 0.1, waitS: 1, maxMinutes: 25 } })`);
    const resumed = client.run(`vt.resumePendingCloudJobs()`);
    for (;;) {
      if ((await polls()).length > pollsBefore) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await client.cloud.finishJob(jobId);
    expect(await resumed).toMatchObject({ ok: true, value: 1 });
    expect(await jobPosts()).toHaveLength(1);
    const library = await client.page.evaluate(() => window.__voktFake.library);
    expect(library!.recordings[0]).toMatchObject({ id: 7, cloud_transcript: "Hej och välkomna till mötet." });
    expect(await client.run(`vt.stores.usePendingCloudJobsStore.getState().jobs`)).toMatchObject({ ok: true, value: {} });
  });

  it("poll settings of 0.000001 s: at most two long polls a second", async () => {
    await client.cloud.reset();
    await client.cloud.jobs({ completeAfterPolls: null });
    await signIn(true);
    await client.run(`vt.stores.useRemoteConfigStore.setState({ asyncJobs: { pollS: 0.000001, waitS: 0.000001, maxMinutes: 25 } })`);
    await client.cloud.script({ method: "POST", path: "/api/v1/jobs" }, { status: 202, body: { id: "async-job-x", status: "PENDING" } });
    await client.cloud.script({ pathPrefix: "/api/v1/jobs/async-job-x", times: Infinity }, { status: 200, body: { id: "async-job-x", status: "PROCESSING" } });
    void client.run(
      `vt.uploadJob.uploadJob({ label: "desktop_autosync", filePath: "/data/session_1.wav", token: "tok", context: { recordingId: 8, purpose: "autosync" } })`,
    ).catch(() => undefined); // the reload ends this page's wait
    for (;;) {
      if ((await polls()).length >= 5) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    // Half a second from poll to poll, as the service sees them arrive: a few tens of
    // milliseconds off on a loaded machine, so each gap is held to 400 ms (a loop of polls would
    // give none) and their mean to 490 ms.
    const times = (await polls()).map((r) => r.arrivedAt);
    const gaps = times.slice(1).map((time, i) => time - times[i]!);
    for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(400);
    expect(gaps.reduce((sum, gap) => sum + gap, 0) / gaps.length).toBeGreaterThanOrEqual(490);
    expect((await polls())[0]!.query.wait).toBe("1");
    await client.reload();
  });
});
