// "Skapa protokoll" and "Analysera igen" against the scripted service: the key kept across a
// wait, the names suggested, every refusal's text, a vanished cloud copy, and late answers.
import { afterEach, describe, expect, it } from "vitest";
import { toast } from "../browser/appStart.ts";
import type { CloudAnswer, CloudRequest } from "../browser/cloudRoutes.ts";
import { startRecording } from "../browser/recordingApp.ts";
import { minutesPane, openRow, shownTurns } from "../home/homeApp.ts";
import { heldValue, later, laterUntil, libraryRow, libraryRowNow, startCloudHome, type CloudHome } from "./cloudHome.ts";

let app: CloudHome | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const answer = (extra: Record<string, unknown> = {}): CloudAnswer => ({
  status: 200,
  json: { summary: "Vi bestämde oss", key_decisions: ["Ja"], action_items: ["Gör det"], ...extra },
});
const keyOf = (request: CloudRequest) => request.headers["x-idempotency-key"];
// The pointer leaves the button after the click, as a person's does: notices stacked under it
// would spread out on hover and cover the button for the next click.
async function create(page: CloudHome["page"]): Promise<void> {
  await minutesPane(page).getByRole("button", { name: "Skapa protokoll" }).click();
  await page.mouse.move(0, 0);
}

describe("making minutes", () => {
  it("asks again with the same key while the service is busy, stores the minutes and the suggested names", async () => {
    app = await startCloudHome({
      recordings: [libraryRow(1, { speaker_map: JSON.stringify({ map: {}, participants: ["Eva", "Bo"], auto: [] }) })],
      cloud: {
        "/analyze": [
          { status: 409, json: { detail: "Begäran pågår redan" } },
          answer({ speaker_map: { MÖTET: "Bo" } }),
          answer({ summary: "Andra gången" }),
        ],
      },
    });
    const { page } = app;
    await openRow(page, 1);
    await create(page);
    await minutesPane(page).getByTestId("minutes-running").waitFor();
    // The busy answer is asked again after the page's wait.
    await laterUntil(page, async () => (await minutesPane(page).getByText("Vi bestämde oss").count()) > 0, "the minutes");
    await toast(page, "Föreslog namn på 1 talare. Klicka på ett namn för att ändra.").waitFor();
    const [first, second] = app.cloud.requestsTo("/analyze");
    expect(keyOf(first!)).toBeTruthy();
    expect(keyOf(second!)).toBe(keyOf(first!));
    const body = JSON.parse(second!.body ?? "{}") as Record<string, unknown>;
    expect([body.text, body.name_speakers, body.participant_hints]).toEqual([
      "Hej från möte 1 Välkomna",
      true,
      ["Eva", "Bo"],
    ]);
    const row = await libraryRowNow(page, 1);
    expect(JSON.parse(String(row?.analysis_json))).toEqual({
      summary: "Vi bestämde oss",
      decisions: ["Ja"],
      actions: ["Gör det"],
      template_used: "general",
    });
    expect(JSON.parse(String(row?.speaker_map)).map).toEqual({ MÖTET: "Bo" });
    await expect.poll(() => shownTurns(page), { timeout: 15_000 }).toEqual(["Du: Hej från möte 1", "Bo: Välkomna"]);

    await minutesPane(page).getByRole("button", { name: "Analysera igen" }).click();
    await minutesPane(page).getByText("Andra gången").waitFor();
    const third = app.cloud.requestsTo("/analyze")[2]!;
    expect(keyOf(third)).not.toBe(keyOf(first!));
  });

  it("tells each refusal in its own words", async () => {
    app = await startCloudHome({ recordings: [libraryRow(1)] });
    const { page } = app;
    await openRow(page, 1);
    // The answer, the text shown, and how many requests it takes (a reused key is renewed once).
    const cases: [CloudAnswer, string, number?][] = [
      [{ status: 413, json: { detail: "för stor" } }, "Texten är för lång för ett protokoll."],
      [{ status: 400, json: { detail: "Det finns Ingen Text" } }, "Det finns ingen text att skapa ett protokoll av."],
      [{ status: 400, json: { detail: "fel mall" } }, "Kunde inte skapa protokollet: fel mall"],
      [{ status: 409, json: { detail: "Nyckeln är redan använd" } }, "Kunde inte skapa protokollet. Försök igen.", 2],
      [answer({ summary: "" }), "Kunde inte uppdatera analys."],
      [{ status: 500, json: { detail: "trasig" } }, "Kunde inte uppdatera analys."],
    ];
    let asked = 0;
    for (const [reply, text, requests = 1] of cases) {
      // Two cases share a text: each must add its own toast.
      const shown = await toast(page, text).count();
      app.cloud.answers["/analyze"] = reply;
      await create(page);
      asked += requests;
      await expect.poll(() => app!.cloud.requestsTo("/analyze").length, { timeout: 15_000 }).toBe(asked);
      await expect.poll(() => toast(page, text).count(), { timeout: 15_000 }).toBe(shown + 1);
      await minutesPane(page).getByRole("button", { name: "Skapa protokoll" }).waitFor();
    }
    expect((await libraryRowNow(page, 1))?.analysis_json).toBeNull();
    // The analytics library sends its batch on its own timer.
    const failed = () => app!.eventsNamed("analysis_failed").map((e) => e.properties.error);
    await laterUntil(page, () => failed().includes("Omanalysen gav ingen sammanfattning."), "the analytics batch");
    await expect
      .poll(() => app!.eventsNamed("error_shown").map((e) => e.properties.code), { timeout: 30_000 })
      .toEqual(["file_too_large", "unknown", "unknown", "unknown"]);
  });

  it("gives up on a request the service keeps busy, with one key", async () => {
    app = await startCloudHome({
      recordings: [libraryRow(1)],
      cloud: { "/analyze": { status: 409, json: { detail: "Begäran pågår redan" } } },
    });
    const { page } = app;
    await openRow(page, 1);
    await create(page);
    // Asked five times, with the page's waits of 2, 4, 8 and 16 s between.
    const gaveUp = toast(page, "Protokollet skapas redan. Försök igen om en stund.");
    await laterUntil(page, async () => (await gaveUp.count()) > 0, "giving up");
    const keys = app.cloud.requestsTo("/analyze").map(keyOf);
    expect(keys).toHaveLength(5);
    expect(new Set(keys).size).toBe(1);
  });

  it("answers from the local text when the cloud copy is gone, and forgets the job", async () => {
    app = await startCloudHome({
      recordings: [libraryRow(1, { sync_status: "synced", cloud_job_id: "job-9" })],
      settings: { cloudSync: true },
      cloud: { "/jobs/job-9/reanalyze": { status: 404, json: { detail: "finns inte" } }, "/analyze": answer() },
    });
    const { page } = app;
    await openRow(page, 1);
    await create(page);
    await toast(page, "Molnkopian finns inte längre, så analysen gjordes på texten på den här datorn.").waitFor();
    await minutesPane(page).getByText("Vi bestämde oss").waitFor();
    const row = await libraryRowNow(page, 1);
    expect([row?.sync_status, row?.cloud_job_id]).toEqual(["local", null]);
    expect(app.cloud.requestsTo("/jobs/job-9/reanalyze")).toHaveLength(1);
  });

  it("an answer for A after B was opened is stored on A only", async () => {
    const held = heldValue<void>();
    app = await startCloudHome({
      recordings: [libraryRow(1), libraryRow(2)],
      cloud: {
        "/analyze": {
          respond: async () => {
            await held.get();
            return answer({ speaker_map: { MÖTET: "Bo" } });
          },
        },
      },
    });
    const { page } = app;
    await openRow(page, 1);
    await create(page);
    await held.askedFor;
    await openRow(page, 2);
    await expect.poll(() => shownTurns(page), { timeout: 15_000 }).toEqual(["Du: Hej från möte 2", "Mötet: Välkomna"]);
    held.resolve();
    await expect
      .poll(async () => (await libraryRowNow(page, 1))?.analysis_json, { timeout: 15_000 })
      .toContain("Vi bestämde oss");
    await later(page, 500);
    await minutesPane(page).getByRole("button", { name: "Skapa protokoll" }).waitFor();
    expect(await minutesPane(page).getByText("Vi bestämde oss").count()).toBe(0);
    expect(await shownTurns(page)).toEqual(["Du: Hej från möte 2", "Mötet: Välkomna"]);
    const b = await libraryRowNow(page, 2);
    expect([b?.analysis_json, b?.speaker_map]).toEqual([null, null]);
    expect((await libraryRowNow(page, 1))?.speaker_map).toBeNull();
  });

  it("an answer for A after a new recording started is stored on A only", async () => {
    const held = heldValue<void>();
    app = await startCloudHome({
      recordings: [libraryRow(1)],
      settings: { recordingMode: "local" },
      cloud: {
        "/analyze": {
          respond: async () => {
            await held.get();
            return answer();
          },
        },
      },
    });
    const { page } = app;
    await openRow(page, 1);
    await create(page);
    await held.askedFor;
    await startRecording(page);
    await page.getByTestId("listening-centre").waitFor();
    held.resolve();
    await expect
      .poll(async () => (await libraryRowNow(page, 1))?.analysis_json, { timeout: 15_000 })
      .toContain("Vi bestämde oss");
    await later(page, 500);
    expect(await minutesPane(page).getByText("Vi bestämde oss").count()).toBe(0);
    expect(await shownTurns(page)).toEqual([]);
  });
});
