// The four copy buttons of the home view and its export dialog.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { nativeCalls, waitForNativeCall } from "../fake-native/index.ts";
import { toast } from "../browser/appStart.ts";
import { startRecording, type RecordingApp } from "../browser/recordingApp.ts";
import { libraryRow, minutesJson, minutesPane, openRow, sayLive, segment, startHome } from "./homeApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const notice = "\n\nAI-genererat protokoll från Vokt";
const write = "plugin:clipboard-manager|write_text";

const meeting = (over: Record<string, unknown> = {}) => ({
  recordings: [libraryRow(1, { analysis_json: minutesJson, ...over })],
  segments: {
    1: [segment(1, 1, 0, "Hej", "DU"), segment(2, 1, 2, "Hallå", "MÖTET 1")],
  },
});

const copied = (page: Page, title: string) =>
  page.getByRole("button", { name: title, exact: true }).getAttribute("data-copied");

describe("copying", () => {
  it("copies the transcript plainly and the minutes with the AI notice, each showing a check mark", async () => {
    app = await startHome({ library: meeting() });
    const { page } = app;
    await openRow(page, 1);
    const cases = [
      ["Kopiera transkription", "Du: Hej\n\nMötet 1: Hallå"],
      ["Kopiera sammanfattning", `Vi gick igenom budgeten.${notice}`],
      ["Kopiera beslut", `Budgeten godkänns\nNästa möte i mars${notice}`],
      ["Kopiera åtgärder", `Eva skickar protokollet${notice}`],
    ] as const;
    for (const [index, [title, text]] of cases.entries()) {
      await page.getByRole("button", { name: title, exact: true }).click();
      await expect.poll(async () => (await nativeCalls(page, write)).length).toBe(index + 1);
      expect((await nativeCalls(page, write))[index]!.args).toEqual({ text });
      await expect.poll(() => copied(page, title)).toBe("true");
      // The button gives the focus back once it has copied.
      expect(await page.evaluate(() => document.activeElement?.getAttribute("title") ?? null)).toBeNull();
    }
    // The check mark goes after a while.
    await expect.poll(() => copied(page, "Kopiera åtgärder"), { timeout: 10_000 }).toBeNull();
    await expect
      .poll(() => app!.eventsNamed("transcript_copied").length, {
        timeout: 30_000,
      })
      .toBe(1);
  });

  it("tells the user to copy by hand when no clipboard takes the text", async () => {
    app = await startHome({
      library: meeting(),
      answers: { [write]: { error: "Ingen urklippshanterare" } },
      beforeGoto: async (context) => {
        await context.addInitScript(() => {
          Object.defineProperty(navigator, "clipboard", {
            get: () => ({
              writeText: () => Promise.reject(new Error("nekad")),
            }),
          });
        });
      },
    });
    const { page } = app;
    await openRow(page, 1);
    await minutesPane(page).getByRole("button", { name: "Kopiera sammanfattning" }).click();
    await toast(page, "Kunde inte kopiera. Markera texten och kopiera den själv.").waitFor();
    expect(await copied(page, "Kopiera sammanfattning")).toBeNull();
    expect(app.errors.some((line) => line.startsWith("Kopiering misslyckades:"))).toBe(true);
  });

  it("offers no copy of a transcript that is all blank, and copies nothing from it", async () => {
    app = await startHome({
      library: {
        recordings: [libraryRow(2)],
        segments: {
          2: [segment(1, 2, 0, "  "), segment(2, 2, 1, "<|nospeech|>")],
        },
      },
    });
    const { page } = app;
    await openRow(page, 2);
    const button = page.getByRole("button", { name: "Kopiera transkription" });
    await button.waitFor();
    await button.click();
    expect(await nativeCalls(page, write)).toEqual([]);
    expect(await page.getByRole("button", { name: "Exportera" }).count()).toBe(0);
  });
});

describe("export from the view", () => {
  const options = (page: Page) =>
    page
      .getByRole("dialog")
      .getByRole("radio")
      .evaluateAll((radios) =>
        radios
          .filter((r) => (r as HTMLInputElement).name !== "format")
          .map((r) => [(r as HTMLInputElement).labels?.[0]?.textContent?.trim(), !(r as HTMLInputElement).disabled]),
      );

  it("exports the shown meeting with scope current: its turns and its minutes", async () => {
    app = await startHome({
      library: meeting(),
      answers: { "plugin:dialog|save": { value: "/home/u/möte.txt" } },
    });
    const { page } = app;
    await openRow(page, 1);
    await page.getByRole("button", { name: "Exportera" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    expect(await options(page)).toEqual(
      expect.arrayContaining([
        ["Transkription och protokoll", true],
        ["Bara transkription", true],
        ["Bara protokoll", true],
      ]),
    );
    await dialog.getByLabel("Text (.txt)").check();
    await dialog.getByRole("button", { name: "Exportera", exact: true }).click();
    const written = await waitForNativeCall(page, "plugin:fs|write_file");
    const text = Buffer.from(written.args.data as string, "base64").toString("utf8");
    for (const part of ["Du: Hej", "Mötet 1: Hallå", "Vi gick igenom budgeten.", "Budgeten godkänns"]) {
      expect(text).toContain(part);
    }
    await expect
      .poll(() => app!.eventsNamed("transcript_exported").map((e) => e.properties.scope), { timeout: 30_000 })
      .toEqual(["current"]);
  });

  it("counts what the meeting holds: no minutes, no minutes to export", async () => {
    app = await startHome({ library: meeting({ analysis_json: null }) });
    const { page } = app;
    await openRow(page, 1);
    await page.getByRole("button", { name: "Exportera" }).click();
    await page.getByRole("dialog").waitFor();
    expect(await options(page)).toEqual(
      expect.arrayContaining([
        ["Transkription och protokoll", false],
        ["Bara transkription", true],
        ["Bara protokoll", false],
      ]),
    );
  });

  it("is disabled while a recording runs", async () => {
    app = await startHome();
    const { page } = app;
    await startRecording(page);
    await sayLive(page, "Pågår", "DU", 1);
    const button = page.getByRole("button", { name: "Exportera" });
    await button.waitFor();
    expect(await button.isDisabled()).toBe(true);
  });
});
