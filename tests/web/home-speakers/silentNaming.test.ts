// After a followed cloud job brings separated speakers, the view names them silently: only a
// success is shown, and the names are stored with save_speaker_map_to_db.
import { afterEach, describe, expect, it } from "vitest";
import { nativeCalls } from "../fake-native/index.ts";
import { libraryRow } from "../browser/libraryRows.ts";
import { toast } from "../browser/appStart.ts";
import type { RecordingApp } from "../browser/recordingApp.ts";
import type { CloudAnswer } from "../browser/cloudRoutes.ts";
import { labelTexts, startNamingApp, storedMap } from "./namingApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const job = {
  id: "job-9",
  status: "COMPLETED",
  result: {
    text: "Hej allihop. Tack Bo.",
    segments: [
      { start: 0, end: 2, text: "Hej allihop, Cia här.", speaker: "MÖTET 1" },
      { start: 3, end: 5, text: "Tack Cia, Bo här.", speaker: "MÖTET 2" },
    ],
  },
};

async function followJob(identify: CloudAnswer) {
  app = await startNamingApp({
    library: {
      recordings: [
        libraryRow(3, {
          sync_status: "uploaded",
          cloud_job_id: "job-9",
          has_segments: false,
        }),
      ],
    },
    cloud: {
      "/jobs/job-9": { status: 200, json: job },
      "/identify-speakers": identify,
    },
  });
  const { page } = app;
  await page.getByRole("button", { name: "Inspelningar" }).click();
  await page.locator('tr[data-recording-id="3"]').locator("td").nth(1).click();
  await app.cloud.waitForRequest("/identify-speakers");
  return page;
}

describe("silent naming after a cloud job", () => {
  it("names the separated speakers and says only that", async () => {
    const page = await followJob({
      status: 200,
      json: { speaker_map: { "MÖTET 1": "Cia", "MÖTET 2": "Bo" } },
    });
    await toast(
      page,
      "Namngav 2 talare automatiskt. Klicka på ett namn för att ändra.",
    ).waitFor();
    await expect.poll(() => labelTexts(page)).toEqual(["Cia:", "Bo:"]);
    await expect
      .poll(() => storedMap(page, 3))
      .toMatchObject({
        map: { "MÖTET 1": "Cia", "MÖTET 2": "Bo" },
        auto_source: { "MÖTET 1": "identify", "MÖTET 2": "identify" },
      });
    expect(
      (await nativeCalls(page, "save_speaker_map_to_db")).at(-1)?.args.id,
    ).toBe(3);
    expect(
      JSON.parse(app!.cloud.requestsTo("/identify-speakers")[0]!.body!).turns,
    ).toEqual([
      { speaker: "MÖTET 1", text: "Hej allihop, Cia här.", start: 0 },
      { speaker: "MÖTET 2", text: "Tack Cia, Bo här.", start: 3 },
    ]);
    expect(app!.eventsNamed("speakers_identify_requested")).toEqual([]);
  });

  it.each([
    ["no names", { status: 200, json: { speaker_map: {} } }],
    ["a failure", { status: 500, json: { detail: "trasig" } }],
  ])("%s shows nothing", async (_case, answer) => {
    const page = await followJob(answer);
    await expect.poll(() => labelTexts(page)).toEqual(["Mötet 1:", "Mötet 2:"]);
    await page.waitForTimeout(500);
    const shown = await page.locator("[data-sonner-toast]").allTextContents();
    expect(
      shown.filter((text) => /talare|namn|Talaridentifiering/i.test(text)),
    ).toEqual([]);
    expect(await nativeCalls(page, "save_speaker_map_to_db")).toEqual([]);
  });
});
