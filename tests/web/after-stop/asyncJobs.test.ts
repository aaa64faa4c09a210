// Asynchronous cloud jobs of the automatic upload in the built interface, against the fake
// service's stateful jobs: a job survives a reload and is taken up after sign-in without a second
// upload, a retry keeps its key, and a job the service no longer knows or a refused session end
// the wait as they should.
import { describe, expect, it } from "vitest";
import { emitNative, nativeCalls, nativeLibrary } from "../fake-native/index.ts";
import { api, toastTexts, until } from "./afterStopApp.ts";
import { afterStopSuite } from "./afterStopSuite.ts";
import type { CloudSetup } from "./cloudSetup.ts";
import { libraryRow, nativeUpload } from "./nativeUpload.ts";

const suite = afterStopSuite();

const row = libraryRow(7);
const quickPolls = { cloud_jobs_poll_s: 0.5, cloud_jobs_wait_s: 2 };
const open = (setup: Omit<CloudSetup, "recordings" | "asyncJobs"> = {}) =>
  suite.open({ asyncJobs: true, config: quickPolls, ...setup, recordings: [row] });

const stopped = () => emitNative(suite.app.page, "history-updated", row);
const pendingJobs = () => suite.app.hooks<Record<string, { key: string; jobId: string | null }>>("h.pendingCloudJobs.getState().jobs");
const uploadStatus = () => suite.app.hooks<string>("h.app.getState().uploadStatus");
const transcriptOfRow = async () => (await nativeLibrary(suite.app.page))!.recordings[0]!.cloud_transcript;
const jobPosts = () => suite.app.requestsTo("/jobs");
const polls = async () => (await suite.prepared.cloud.requests()).filter((r) => r.method === "GET" && r.path.startsWith(`${api}/jobs/`));

describe("an asynchronous job", () => {
  it("across a reload: no second POST after sign-in, the wait ends COMPLETED, the row is written, the notice shows, the entry is gone", async () => {
    const { page } = await open({ completeAfterPolls: null });
    await stopped();
    const entry = await until(pendingJobs, (jobs) => jobs["7:autosync"]?.jobId != null, "the job id");
    const [post] = await jobPosts();
    expect(post!.parts!.find((p) => p.name === "async")?.text).toBe("true");

    // The program ends signed out in the middle of the wait; the entry stays in storage.
    await page.evaluate(() => localStorage.removeItem("vokt_auth"));
    await suite.app.reload();
    expect(await suite.app.hooks("h.auth.getState().isSignedIn")).toBe(false);
    expect(await pendingJobs()).toEqual(entry);
    const pollsBefore = (await polls()).length;

    await suite.app.hooks(
      `h.auth.getState().setSession("tok-1", { id: "user-1", email: "anna@example.se", cloud_jobs_async: true }, 4102444800)`,
    );
    await until(async () => (await polls()).length, (n) => n > pollsBefore, "a poll after sign-in");
    // The resumed job holds its claim: a close request asks first.
    await emitNative(page, "window-close-requested", null);
    await until(() => nativeCalls(page, "plugin:dialog|message"), (c) => c.length === 1, "the close question");
    expect(await nativeCalls(page, "plugin:window|destroy")).toEqual([]);
    const [job] = await suite.prepared.cloud.jobs();
    await suite.prepared.cloud.finishJob(job!.id);

    await until(
      () => toastTexts(page),
      (t) => t.includes("Ett molnjobb som pågick när appen stängdes är klart och sparat på mötet."),
      "the resume notice",
    );
    expect(await transcriptOfRow()).toBe("Hej och välkomna till mötet.");
    expect(await jobPosts()).toHaveLength(1);
    expect(await nativeCalls(page, "upload_cloud_audio")).toEqual([]);
    expect(await pendingJobs()).toEqual({});
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("vokt-pending-cloud-jobs")))!).state.jobs).toEqual({});
  });

  it("a retried upload sends the same key and the service keeps one job", async () => {
    let calls = 0;
    // The first upload reaches the service, but its answer is lost on the way back.
    const flakyUpload = async (args: Record<string, unknown>) => {
      calls += 1;
      const answer = await nativeUpload(args);
      if (calls === 1) throw new Error("NETWORK: anslutningen bröts");
      return answer;
    };
    const { page } = await open({ handlers: { upload_cloud_audio: flakyUpload } });
    await stopped();
    await until(uploadStatus, (s) => s === "error", "the failed upload");
    expect(await pendingJobs()).toMatchObject({ "7:autosync": { jobId: null } });

    await stopped();
    await until(transcriptOfRow, (t) => t === "Hej och välkomna till mötet.", "the retried job's result");
    const [first, second] = await nativeCalls(page, "upload_cloud_audio");
    expect(first!.args.idempotencyKey).toEqual(expect.any(String));
    expect(second!.args.idempotencyKey).toBe(first!.args.idempotencyKey);
    const posts = await jobPosts();
    expect(posts.map((p) => p.headers["x-idempotency-key"])).toEqual([first!.args.idempotencyKey, first!.args.idempotencyKey]);
    expect(await suite.prepared.cloud.jobs()).toHaveLength(1);
    expect(await pendingJobs()).toEqual({});
  });

  it("a 404 while waiting removes the entry", async () => {
    await open();
    await suite.prepared.cloud.script({ method: "GET", pathPrefix: `${api}/jobs/`, times: Infinity }, { status: 404, body: { detail: "Jobbet finns inte." } });
    await stopped();
    await until(uploadStatus, (s) => s === "error", "the failed wait");
    expect(await suite.app.hooks("h.app.getState().errorMessage")).toBe("Kunde inte ladda upp: jobbet finns inte längre hos servern. Försök igen.");
    expect(await pendingJobs()).toEqual({});
    expect(await transcriptOfRow()).toBeNull();
  });

  it("a 401 while waiting fails with Unauthorized and keeps the entry, which the next sign-in takes up", async () => {
    const { page } = await open();
    await suite.prepared.cloud.script({ method: "GET", pathPrefix: `${api}/jobs/` }, { status: 401, body: { detail: "Ogiltig session" } });
    await stopped();
    await until(uploadStatus, (s) => s === "error", "the failed wait");
    expect(await suite.app.hooks<string>("h.app.getState().errorMessage")).toMatch(/^Unauthorized/);
    expect(await suite.app.hooks("h.auth.getState().isSignedIn")).toBe(false);
    expect(await pendingJobs()).toMatchObject({ "7:autosync": { jobId: expect.any(String) } });
    expect(await transcriptOfRow()).toBeNull();

    await suite.app.hooks(
      `h.auth.getState().setSession("tok-1", { id: "user-1", email: "anna@example.se", cloud_jobs_async: true }, 4102444800)`,
    );
    await until(transcriptOfRow, (t) => t === "Hej och välkomna till mötet.", "the resumed job's result");
    await until(() => toastTexts(page), (t) => t.includes("Ett molnjobb som pågick när appen stängdes är klart och sparat på mötet."), "the resume notice");
    expect(await pendingJobs()).toEqual({});
    expect(await jobPosts()).toHaveLength(1);
  });

  it("poll settings of 0.000001 s from the configuration: at most two long polls a second, each asking for 1 s", async () => {
    await open({ config: { cloud_jobs_poll_s: 0.000001, cloud_jobs_wait_s: 0.000001 }, completeAfterPolls: null });
    await suite.prepared.cloud.script(
      { method: "GET", pathPrefix: `${api}/jobs/async-job-`, times: Infinity },
      { status: 200, body: { id: "async-job-1", status: "PROCESSING", result: null, analysis: null } },
    );
    await stopped();
    const seen = await until(polls, (p) => p.length >= 6, "six polls");
    for (const poll of seen) expect(poll.query.wait).toBe("1");
    // Half a second between an answer and the next poll, as the service sees it: the times are
    // taken where the requests arrive, a few tens of milliseconds off on a loaded machine, so
    // each gap is held to 400 ms (a loop of polls would give none) and their mean to 490 ms.
    const gaps = seen.slice(1).map((poll, i) => poll.arrivedAt - seen[i]!.endedAt!);
    for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(400);
    expect(gaps.reduce((sum, gap) => sum + gap, 0) / gaps.length).toBeGreaterThanOrEqual(490);
  });
});
