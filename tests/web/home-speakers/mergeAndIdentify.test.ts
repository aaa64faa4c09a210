// Merging two labels and identifying the speakers in the home view, against the fake native
// side's library and the scripted cloud service; late answers stay with their own recording.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { nativeCalls, setNativeAnswer } from "../fake-native/index.ts";
import { toast } from "../browser/appStart.ts";
import { heldAnswers, type RecordingApp } from "../browser/recordingApp.ts";
import type { CloudAnswer } from "../browser/cloudRoutes.ts";
import {
  editorField,
  labelTexts,
  labels,
  nameAgain,
  openRow,
  startNamingApp,
  storedMap,
  storedRow,
} from "./namingApp.ts";

const screenshots = fileURLToPath(
  new URL("../../../build/web-screenshots/", import.meta.url),
);
mkdirSync(screenshots, { recursive: true });

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const speakersOf = async (page: RecordingApp["page"], id: number) =>
  JSON.parse(String((await storedRow(page, id))?.cloud_segments)).map(
    (s: { speaker: string }) => s.speaker,
  );

describe("merging", () => {
  it("merges Mötet 3, named Eva, into the unnamed Mötet 1", async () => {
    app = await startNamingApp();
    const { page } = app;
    await openRow(page, 2);
    expect(await labelTexts(page)).toEqual(["Mötet 1:", "Eva:", "Du:", "Eva:"]);
    await labels(page).nth(1).click();
    const dialog = page.getByRole("dialog", { name: "Namnge talaren" });
    await dialog.getByText("Samma röst? Slå ihop med:").waitFor();
    const choices = dialog.getByTitle(/-turer blir/);
    expect(await choices.allTextContents()).toEqual(["Mötet 1", "Du"]);
    expect(await choices.first().getAttribute("title")).toBe(
      'Alla "Eva"-turer blir "Mötet 1"',
    );
    await page.screenshot({ path: `${screenshots}home-rename-editor.png` });
    await choices.first().click();
    await toast(page, "Slog ihop Mötet 3 med Eva.").waitFor();
    expect(await editorField(page).count()).toBe(0);
    expect(await speakersOf(page, 2)).toEqual([
      "MÖTET 1",
      "MÖTET 1",
      "mic",
      "MÖTET 1",
    ]);
    await expect
      .poll(() => storedMap(page, 2))
      .toEqual({ map: { "MÖTET 1": "Eva" }, participants: ["Eva"], auto: [] });
    await expect.poll(() => labelTexts(page)).toEqual(["Eva:", "Du:", "Eva:"]);
  });

  it("a failed write shows its error and changes nothing", async () => {
    app = await startNamingApp();
    const { page } = app;
    await openRow(page, 2);
    await setNativeAnswer(page, "save_cloud_segments_to_db", {
      error: "database is locked",
    });
    await labels(page).nth(1).click();
    await page
      .getByRole("dialog")
      .getByTitle('Alla "Eva"-turer blir "Mötet 1"')
      .click();
    await toast(page, "Kunde inte spara ihopslagningen.").waitFor();
    expect(await labelTexts(page)).toEqual(["Mötet 1:", "Eva:", "Du:", "Eva:"]);
    expect(await speakersOf(page, 2)).toEqual([
      "MÖTET 1",
      "MÖTET 3",
      "mic",
      "MÖTET 3",
    ]);
    expect(await nativeCalls(page, "save_speaker_map_to_db")).toEqual([]);
  });

  it("is not offered for a transcript without cloud turns", async () => {
    app = await startNamingApp();
    const { page } = app;
    await openRow(page, 1);
    await labels(page).first().click();
    await editorField(page).waitFor();
    expect(await page.getByText("Samma röst? Slå ihop med:").count()).toBe(0);
  });
});

describe("identifying the speakers", () => {
  const identify = (answer: CloudAnswer) => ({ "/identify-speakers": answer });

  it("names the unnamed speakers, stores the map and says how many", async () => {
    app = await startNamingApp({
      cloud: identify({
        status: 200,
        json: {
          speaker_map: { "MÖTET 1": "Bo", "MÖTET 3": "Fel namn", DU: "Anna" },
        },
      }),
    });
    const { page } = app;
    await openRow(page, 2);
    await nameAgain(page);
    await toast(
      page,
      "Identifierade 2 talare. Klicka på ett namn för att ändra.",
    ).waitFor();
    const request = app.cloud.requestsTo("/identify-speakers")[0]!;
    expect(JSON.parse(request.body!)).toEqual({
      turns: [
        { speaker: "MÖTET 1", text: "Välkomna allihop", start: 0 },
        { speaker: "MÖTET 3", text: "Eva här, hej", start: 3 },
        { speaker: "DU", text: "Tack Eva", start: 6 },
        { speaker: "MÖTET 3", text: "Jag tar protokollet", start: 9 },
      ],
      participant_hints: ["Eva"],
    });
    expect(request.headers.authorization).toBe("Bearer tok-1");
    await expect
      .poll(() => labelTexts(page))
      .toEqual(["Bo:", "Eva:", "Anna:", "Eva:"]);
    const calls = await nativeCalls(page, "save_speaker_map_to_db");
    expect(calls.map((c) => c.args.id)).toEqual([2]);
    expect(JSON.parse(String(calls[0]!.args.speakerMap))).toEqual({
      map: { "MÖTET 3": "Eva", "MÖTET 1": "Bo", DU: "Anna" },
      participants: ["Eva"],
      auto: ["MÖTET 1", "DU"],
      auto_source: { "MÖTET 1": "identify", DU: "identify" },
    });
    await expect
      .poll(() => app!.eventsNamed("speakers_identify_requested").length, {
        timeout: 20_000,
      })
      .toBe(1);
  });

  it.each([
    [
      "no names",
      { status: 200, json: { speaker_map: {}, speaker_groups: {} } },
      "Kunde inte härleda namn ur samtalet. Klicka på en etikett för att namnge manuellt.",
    ],
    [
      "names already set",
      { status: 200, json: { speaker_map: { "MÖTET 3": "Eva" } } },
      "Namnen är redan satta. Klicka på en etikett för att ändra manuellt.",
    ],
    [
      "a failure",
      { status: 500, json: { detail: "överbelastad" } },
      "Talaridentifiering misslyckades: överbelastad",
    ],
  ])("%s: tells so and stores nothing", async (_case, answer, text) => {
    app = await startNamingApp({ cloud: identify(answer) });
    const { page } = app;
    await openRow(page, 2);
    await nameAgain(page);
    await toast(page, text).waitFor();
    expect(await nativeCalls(page, "save_speaker_map_to_db")).toEqual([]);
    expect(await labelTexts(page)).toEqual(["Mötet 1:", "Eva:", "Du:", "Eva:"]);
  });

  it("offline, asks nothing", async () => {
    app = await startNamingApp({
      cloud: identify({ status: 200, json: { speaker_map: { DU: "A" } } }),
    });
    const { page } = app;
    await openRow(page, 2);
    await app.browser.context.setOffline(true);
    await nameAgain(page);
    await toast(page, "Denna funktion kräver internetanslutning.").waitFor();
    expect(app.cloud.requestsTo("/identify-speakers")).toEqual([]);
  });

  it("signed out, asks nothing", async () => {
    app = await startNamingApp({ signedIn: false });
    const { page } = app;
    await openRow(page, 2);
    await nameAgain(page);
    await toast(
      page,
      "Kunde inte hämta autentiseringstoken. Logga in igen.",
    ).waitFor();
    expect(app.cloud.requestsTo("/identify-speakers")).toEqual([]);
  });

  it("a refused sign-in signs out", async () => {
    app = await startNamingApp({
      cloud: identify({ status: 401, json: { detail: "expired" } }),
    });
    const { page } = app;
    await openRow(page, 2);
    await nameAgain(page);
    await toast(
      page,
      "Din session är inte längre giltig. Logga in igen.",
    ).waitFor();
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem("vokt_auth")))
      .toBeNull();
  });

  it("an answer for A that comes after B was opened goes to A's row and nothing into B", async () => {
    const held = heldAnswers();
    app = await startNamingApp({ cloud: identify(held.answer) });
    const { page } = app;
    await openRow(page, 2);
    await nameAgain(page);
    await held.waitHeld(1);
    await openRow(page, 1);
    expect(await labelTexts(page)).toEqual(["Du:", "Mötet:"]);
    // B's actions are its own: A's request does not make them busy.
    await page
      .getByRole("button", { name: "Fler åtgärder" })
      .and(page.locator(":enabled"))
      .waitFor();
    held.held[0]!({
      status: 200,
      json: { speaker_map: { DU: "Anna", "MÖTET 1": "Bo", MÖTET: "Cia" } },
    });
    await expect
      .poll(async () => (await nativeCalls(page, "save_speaker_map_to_db")).length)
      .toBe(1);
    expect(await labelTexts(page)).toEqual(["Du:", "Mötet:"]);
    const [saved] = await nativeCalls(page, "save_speaker_map_to_db");
    expect(saved?.args.id).toBe(2);
    // A keeps the name the user gave (Eva) and takes the ones it lacked.
    expect(await storedMap(page, 2)).toMatchObject({
      map: { "MÖTET 3": "Eva", DU: "Anna", "MÖTET 1": "Bo", MÖTET: "Cia" },
      participants: ["Eva"],
    });
    expect(await storedMap(page, 1)).toBeNull();
    expect(
      await page
        .locator("[data-sonner-toast]")
        .filter({ hasText: "talare" })
        .count(),
    ).toBe(0);
  });
});
