// The rename editor and the participants row in the home view against the fake native side's
// library: what is shown, what is stored with save_speaker_map_to_db, what the analytics hear.
import { afterEach, describe, expect, it } from "vitest";
import { nativeCalls } from "../fake-native/index.ts";
import type { RecordingApp } from "../browser/recordingApp.ts";
import {
  editorField,
  labelTexts,
  labels,
  openRow,
  startNamingApp,
  storedMap,
} from "./namingApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("the rename editor", () => {
  it("names the user from the account, saves on Enter and stores the map", async () => {
    app = await startNamingApp();
    const { page } = app;
    await openRow(page, 1);
    expect(await labelTexts(page)).toEqual(["Du:", "Mötet:"]);
    await labels(page).first().click();
    const field = editorField(page);
    expect(await field.getAttribute("placeholder")).toBe('Namn för "Du"');
    expect(await field.inputValue()).toBe("anna");
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(
      true,
    );
    const editorBox = await page
      .getByRole("dialog", { name: "Namnge talaren" })
      .boundingBox();
    const labelBox = await labels(page).first().boundingBox();
    expect(editorBox!.width).toBe(256);
    expect(editorBox!.y).toBeGreaterThanOrEqual(labelBox!.y + labelBox!.height);
    await field.fill("Anna Berg");
    await field.press("Enter");
    await expect.poll(() => labelTexts(page)).toEqual(["Anna Berg:", "Mötet:"]);
    expect(await editorField(page).count()).toBe(0);
    await expect
      .poll(() => storedMap(page, 1))
      .toEqual({ map: { DU: "Anna Berg" }, participants: [], auto: [] });
    expect(
      (await nativeCalls(page, "save_speaker_map_to_db")).map((c) => c.args.id),
    ).toEqual([1]);
    await expect
      .poll(
        () => app!.eventsNamed("speaker_renamed").map((e) => e.properties),
        { timeout: 20_000 },
      )
      .toEqual([
        expect.objectContaining({
          was_auto: false,
          source: "manual",
          cleared: false,
          is_group: false,
        }),
      ]);
  });

  it.each([
    [
      "Escape",
      async (page: RecordingApp["page"]) => editorField(page).press("Escape"),
    ],
    [
      "Avbryt",
      async (page: RecordingApp["page"]) =>
        page.getByRole("button", { name: "Avbryt", exact: true }).click(),
    ],
    [
      "a click on the layer",
      async (page: RecordingApp["page"]) => page.mouse.click(5, 5),
    ],
  ])("%s closes without saving", async (_case, close) => {
    app = await startNamingApp();
    const { page } = app;
    await openRow(page, 1);
    await labels(page).nth(1).click();
    expect(await editorField(page).getAttribute("placeholder")).toBe(
      'Namn för "Mötet"',
    );
    expect(await editorField(page).inputValue()).toBe("");
    await editorField(page).fill("Bo");
    await close(page);
    await editorField(page).waitFor({ state: "detached" });
    expect(await labelTexts(page)).toEqual(["Du:", "Mötet:"]);
    expect(await nativeCalls(page, "save_speaker_map_to_db")).toEqual([]);
  });

  it("clearing a name falls back to the label", async () => {
    app = await startNamingApp();
    const { page } = app;
    await openRow(page, 2);
    expect(await labelTexts(page)).toEqual(["Mötet 1:", "Eva:", "Du:", "Eva:"]);
    await labels(page).nth(1).click();
    expect(await editorField(page).inputValue()).toBe("Eva");
    await editorField(page).fill("");
    await page.getByRole("button", { name: "Spara", exact: true }).click();
    await expect
      .poll(() => labelTexts(page))
      .toEqual(["Mötet 1:", "Mötet 3:", "Du:", "Mötet 3:"]);
    await expect
      .poll(() => storedMap(page, 2))
      .toEqual({ map: {}, participants: ["Eva"], auto: [] });
  });
});

describe("the participants row", () => {
  it("adds on Enter and on leaving the field, offers the names in the editor, and removes them", async () => {
    app = await startNamingApp();
    const { page } = app;
    await openRow(page, 1);
    const field = page.getByLabel("Vilka är med?");
    expect(await field.getAttribute("id")).toBe("participants-input");
    expect(await field.getAttribute("placeholder")).toBe("Lägg till namn…");
    const hint = page.getByText(
      "Namnen skickas med texten när du skapar ett protokoll, så att det kan föreslå vem som talar.",
    );
    expect(await hint.count()).toBe(0);
    await field.click();
    await hint.waitFor();
    await field.fill("  Bo ");
    await field.press("Enter");
    await field.fill("Cia");
    await page.getByText("Transkription", { exact: true }).click();
    await hint.waitFor({ state: "detached" });
    await field.fill("Bo");
    await field.press("Enter");
    const chips = page.getByTestId("participants-row").getByTitle("Ta bort");
    expect(await chips.count()).toBe(2);
    await expect
      .poll(() => storedMap(page, 1))
      .toEqual({ map: {}, participants: ["Bo", "Cia"], auto: [] });

    await labels(page).nth(1).click();
    await page
      .getByRole("dialog")
      .getByRole("button", { name: "Cia", exact: true })
      .click();
    expect(await editorField(page).inputValue()).toBe("Cia");
    await editorField(page).press("Enter");
    await expect.poll(() => labelTexts(page)).toEqual(["Du:", "Cia:"]);

    await chips.first().click();
    await expect
      .poll(() => storedMap(page, 1))
      .toEqual({ map: { MÖTET: "Cia" }, participants: ["Cia"], auto: [] });
  });

  it("with naming by the minutes off, says the names are only quick picks", async () => {
    app = await startNamingApp({
      extraStorage: {
        "vokt-settings": JSON.stringify({
          state: {
            recordingMode: "local",
            nameSpeakersWithProtocol: false,
            cloudChoicePending: false,
            modeExplicitlySet: true,
          },
          version: 10,
        }),
      },
    });
    const { page } = app;
    await openRow(page, 1);
    await page.getByLabel("Vilka är med?").click();
    await page
      .getByText(
        "Namnen används som snabbval när du namnger en talare. Förslag med protokollet är avstängt i Inställningar.",
      )
      .waitFor();
  });
});
