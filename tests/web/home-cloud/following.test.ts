// Following a library recording's cloud job from the home view: the result stored once and the
// row marked "synced", and each way the following ends.
import { afterEach, describe, expect, it } from "vitest";
import type { CloudAnswer } from "../browser/cloudRoutes.ts";
import { minutesPane, openRow } from "../home/homeApp.ts";
import { completedJob, libraryRow, libraryRowNow, startCloudHome, type CloudHome } from "./cloudHome.ts";

let app: CloudHome | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const uploadedRow = () => libraryRow(6, { sync_status: "uploaded", cloud_job_id: "job-6" });
const processing: CloudAnswer = { status: 200, json: { id: "job-6", status: "PROCESSING" } };
const polls = () => app!.cloud.requestsTo("/jobs/job-6").length;

async function followWith(answers: CloudAnswer | CloudAnswer[], mode = "cloud") {
  app = await startCloudHome({
    recordings: [uploadedRow()],
    settings: { recordingMode: mode },
    cloud: { "/jobs/job-6": answers },
  });
  await openRow(app.page, 6);
  return app.page;
}

describe("following a cloud job", () => {
  it("stores the result, marks the row synced, and asks nothing when the recording is opened again", async () => {
    const page = await followWith([processing, { status: 200, json: completedJob("job-6") }]);
    await minutesPane(page).getByText("Transkriberar med KB-Whisper Large...").waitFor();
    await minutesPane(page).getByText("Molnets sammanfattning").waitFor();
    await expect.poll(async () => (await libraryRowNow(page, 6))?.sync_status, { timeout: 15_000 }).toBe("synced");
    const row = await libraryRowNow(page, 6);
    expect([row?.cloud_transcript, JSON.parse(String(row?.analysis_json)).decisions]).toEqual([
      "Omtranskriberad text från molnet",
      ["Beslut ett"],
    ]);
    expect(polls()).toBe(2);
    await openRow(page, 6);
    await minutesPane(page).getByText("Molnets sammanfattning").waitFor();
    await page.waitForTimeout(4_500);
    expect(polls()).toBe(2);
  });

  it("forgets a job the service no longer has", async () => {
    const page = await followWith({ status: 404, json: { detail: "finns inte" } });
    await minutesPane(page).getByRole("button", { name: "Skapa protokoll" }).waitFor();
    await expect.poll(async () => (await libraryRowNow(page, 6))?.sync_status, { timeout: 15_000 }).toBe("local");
    expect((await libraryRowNow(page, 6))?.cloud_job_id).toBeNull();
    await page.waitForTimeout(4_500);
    expect(polls()).toBe(1);
  });

  it("signs out on a refused sign-in and stops", async () => {
    const page = await followWith({ status: 401, json: { detail: "utgången" } });
    await expect.poll(() => page.evaluate(() => localStorage.getItem("vokt_auth")), { timeout: 15_000 }).toBeNull();
    await page.waitForTimeout(4_500);
    expect(polls()).toBe(1);
    expect((await libraryRowNow(page, 6))?.sync_status).toBe("uploaded");
  });

  it.each([
    ["cloud", "Transkribering misslyckades: trasig"],
    ["cloud_analysis", "Transkribering/analys misslyckades: trasig"],
  ])("a FAILED job stops with its reason in %s mode and the row can be sent again", async (mode, text) => {
    const page = await followWith(
      { status: 200, json: { id: "job-6", status: "FAILED", error_message: "trasig" } },
      mode,
    );
    await minutesPane(page).getByText(text).waitFor();
    await expect.poll(async () => (await libraryRowNow(page, 6))?.sync_status, { timeout: 15_000 }).toBe("local");
    expect((await libraryRowNow(page, 6))?.cloud_job_id).toBeNull();
    await page.waitForTimeout(4_500);
    expect(polls()).toBe(1);
  });

  it("waits longer after each failure", async () => {
    const page = await followWith({ status: 500, json: { detail: "trasig" } });
    // Polls at 2, 6 and 14 s; the next only at 30 s.
    await expect.poll(polls, { timeout: 30_000 }).toBe(3);
    const third = app!.cloud.requestsTo("/jobs/job-6")[2]!.arrivedAt;
    const [first, second] = app!.cloud.requestsTo("/jobs/job-6").map((r) => r.arrivedAt);
    expect(second! - first!).toBeGreaterThanOrEqual(3_500);
    expect(third - second!).toBeGreaterThanOrEqual(7_500);
    await page.waitForTimeout(6_000);
    expect(polls()).toBe(3);
  });
});
