// Following a library recording's cloud job from the home view: the result stored once and the
// row marked "synced", and each way the following ends.
import { afterEach, describe, expect, it } from "vitest";
import type { CloudAnswer } from "../browser/cloudRoutes.ts";
import { minutesPane, openRow } from "../home/homeApp.ts";
import { completedJob, later, libraryRow, libraryRowNow, startCloudHome, type CloudHome } from "./cloudHome.ts";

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
    await later(page, 4_500);
    expect(polls()).toBe(2);
  });

  it("forgets a job the service no longer has", async () => {
    const page = await followWith({ status: 404, json: { detail: "finns inte" } });
    await minutesPane(page).getByRole("button", { name: "Skapa protokoll" }).waitFor();
    await expect.poll(async () => (await libraryRowNow(page, 6))?.sync_status, { timeout: 15_000 }).toBe("local");
    expect((await libraryRowNow(page, 6))?.cloud_job_id).toBeNull();
    await later(page, 4_500);
    expect(polls()).toBe(1);
  });

  it("signs out on a refused sign-in and stops", async () => {
    const page = await followWith({ status: 401, json: { detail: "utgången" } });
    await expect.poll(() => page.evaluate(() => localStorage.getItem("vokt_auth")), { timeout: 15_000 }).toBeNull();
    await later(page, 4_500);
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
    await later(page, 4_500);
    expect(polls()).toBe(1);
  });

  it("waits longer after each failure", async () => {
    const page = await followWith({ status: 500, json: { detail: "trasig" } });
    // Polls at 2, 6, 14 and 30 s on the page's clock, run on a second at a time; each ask is
    // noted at the end of its second.
    const asked: number[] = [];
    for (let second = 0; second < 60 && asked.length < 4; second++) {
      await later(page, 1_000);
      while (polls() > asked.length) asked.push(await page.evaluate(() => Date.now()));
    }
    expect(asked).toHaveLength(4);
    for (const [i, pause] of [4_000, 8_000, 16_000].entries()) {
      const gap = asked[i + 1]! - asked[i]!;
      expect(gap).toBeGreaterThanOrEqual(pause - 1_000);
      expect(gap).toBeLessThan(pause + 2_000);
    }
  });
});
