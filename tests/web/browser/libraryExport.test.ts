// Exporting many meetings from the library page: the place to save is asked for before a
// meeting is read, the dialog counts the meetings done, and "Avbryt" stops the work without
// writing anything; the next export writes the whole zip file.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { nativeCalls, releaseNative, setNativeAnswer, waitForHeldCalls } from "../fake-native/index.ts";
import { tool, unzipListing, writeTemp } from "../export/tools.ts";
import { startApp, toast, type StartedApp } from "./appStart.ts";
import { libraryRow } from "./libraryRows.ts";

const folder = fileURLToPath(new URL("../../../build/web-screenshots/", import.meta.url));
mkdirSync(folder, { recursive: true });

const count = 30;
const ids = Array.from({ length: count }, (_, index) => count - index);
// Newest first, as the page lists them: one meeting a day from 1 November 2026.
const library = {
  recordings: ids.map((id) =>
    libraryRow(id, { created_at: new Date(Date.UTC(2026, 10, id, 9)).toISOString(), has_segments: true }),
  ),
  segments: Object.fromEntries(
    ids.map((id) => [
      id,
      [
        { start_time: 0, end_time: 2, text: `Möte ${id} börjar med budgeten.`, speaker: "DU" },
        { start_time: 3, end_time: 5, text: "Och sedan personalen.", speaker: "MÖTET" },
      ],
    ]),
  ),
};
const segmentsOf = (recordingId: number) => ({ value: library.segments[recordingId] });

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("exporting many meetings from the library", () => {
  it("asks for the file first, counts the meetings done, stops at Avbryt and then exports them all", async () => {
    app = await startApp({
      library,
      storage: {},
      answers: {
        "plugin:dialog|save": { sequence: [{ value: "/home/u/Stoppad.zip" }, { value: "/home/u/Möten.zip" }] },
        get_recording_segments: { hold: true },
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "Inspelningar" }).click();
    await page.getByRole("checkbox", { name: "Välj alla" }).check();
    await page.getByText(`${count} valda`).waitFor();
    await page.getByRole("button", { name: "Exportera valda" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText(`Exportera ${count} möten`).waitFor();
    await dialog.getByLabel("PDF (.pdf)").check();
    await dialog.getByRole("button", { name: "Exportera", exact: true }).click();

    // The save dialog comes before any meeting is read, with the name of the whole range.
    await waitForHeldCalls(page, "get_recording_segments", 1);
    const calls = await nativeCalls(page);
    const asked = calls.findIndex((call) => call.command === "plugin:dialog|save");
    const firstRead = calls.findIndex((call) => call.command === "get_recording_segments");
    expect(asked).toBeGreaterThanOrEqual(0);
    expect(asked).toBeLessThan(firstRead);
    expect(calls[asked]!.args).toMatchObject({
      defaultPath: "Möten 2026-11-01 – 2026-11-30.zip",
      filters: [{ name: "Zip-arkiv", extensions: ["zip"] }],
    });
    // The oldest meeting is read first.
    expect(calls[firstRead]!.args).toEqual({ recordingId: 1 });

    const progress = dialog.getByRole("progressbar", { name: "Exporterade möten" });
    for (let done = 1; done <= 3; done += 1) {
      const [held] = await waitForHeldCalls(page, "get_recording_segments", 1);
      await releaseNative(page, "get_recording_segments", segmentsOf(held!.args.recordingId as number));
      await page.waitForFunction(
        (n) => Number(document.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow")) >= n,
        done,
      );
    }
    expect(await progress.getAttribute("aria-valuetext")).toBe(`3 av ${count}`);
    await dialog.getByText(`3 av ${count}`).waitFor();
    await page.screenshot({ path: `${folder}library-export-progress.png` });

    const stop = dialog.getByRole("button", { name: "Avbryt" });
    expect(await stop.isEnabled()).toBe(true);
    await stop.click();
    await toast(page, "Exporten avbröts. Inget sparades.").waitFor();
    await dialog.getByRole("button", { name: "Exportera", exact: true }).waitFor();
    expect(await progress.count()).toBe(0);
    expect(await nativeCalls(page, "plugin:fs|write_file")).toEqual([]);
    const readsWhenStopped = (await nativeCalls(page, "get_recording_segments")).length;

    // The next export reads every meeting at once and writes one zip file of them.
    await setNativeAnswer(page, "get_recording_segments", {
      fn: "(args, fake) => fake.library.segments[args.recordingId]",
    });
    await dialog.getByRole("button", { name: "Exportera", exact: true }).click();
    await toast(page, `${count} möten exporterade.`).waitFor();
    const [write] = await nativeCalls(page, "plugin:fs|write_file");
    expect(write!.args.path).toBe("/home/u/Möten.zip");
    expect((await nativeCalls(page, "get_recording_segments")).length).toBe(readsWhenStopped + count);
    const zip = writeTemp("library-export.zip", Buffer.from(write!.args.data as string, "base64"));
    const { names } = await unzipListing(zip);
    expect(names).toHaveLength(count);
    expect(names[0]).toMatch(/^2026-11-01 \d{4} – Möte 1 börjar med budgeten\.pdf$/);
    // PDF files go into the zip as they are: they are compressed already.
    const verbose = await tool("unzip", ["-v", zip]);
    expect(verbose.split("\n").filter((line) => /\.pdf$/.test(line) && /\sStored\s/.test(line))).toHaveLength(count);
    expect(await tool("unzip", ["-tq", zip])).toContain("No errors detected");
  });
});
