// The home view's panes: the splitter by pointer and keys, both collapse buttons, the account
// menu moving with the minutes pane, and the transcript keeping its place while panes fold.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { emitNative } from "../fake-native/index.ts";
import { startRecording, type RecordingApp } from "../browser/recordingApp.ts";
import { libraryRow, openRow, sayLive, segment, shot, startHome } from "./homeApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const box = async (page: Page, selector: string) => (await page.locator(selector).boundingBox())!;
const share = async (page: Page) =>
  (await box(page, "#transcript-panel")).width / (await box(page, 'section[aria-label="Hem"]')).width;
const separator = (page: Page) => page.getByRole("separator", { name: "Panelernas bredd" });
const accountIn = (page: Page, pane: "transcript" | "protocol") =>
  page.locator(`[data-panel-header="${pane}"]`).getByRole("button", { name: "Logga in" });

describe("the panes", () => {
  it("both headers are 5 rem high and named", async () => {
    app = await startHome();
    for (const pane of ["transcript", "protocol"]) {
      expect((await box(app.page, `[data-panel-header="${pane}"]`)).height).toBe(80);
    }
  });

  // Below the widths both panes' least widths need, the transcript's header gives way (its title
  // first) instead of drawing its mode chip and buttons over the minutes pane's header.
  it("in a narrow window neither header is drawn over the other pane", async () => {
    app = await startHome({ viewport: { width: 640, height: 480 } });
    const owners = await app.page.evaluate(() => {
      const found: string[] = [];
      for (const pane of ["transcript-panel", "protocol-panel"]) {
        const panel = document.getElementById(pane) ?? document.querySelector(`[data-testid="${pane}"]`)!;
        const header = panel.querySelector("header")!.getBoundingClientRect();
        for (let x = header.left + 1; x < header.right; x += 4) {
          const hit = document.elementFromPoint(x, header.top + header.height / 2);
          const owner = hit?.closest("#transcript-panel, [data-testid=protocol-panel]");
          if (owner && owner !== panel) found.push(`${pane} at ${Math.round(x)}: ${hit!.textContent}`);
        }
      }
      return found;
    });
    expect(owners).toEqual([]);
  });

  it("drags the splitter without selecting text, the column cursor showing", async () => {
    app = await startHome();
    const { page } = app;
    const root = await box(page, 'section[aria-label="Hem"]');
    // The default share, unless the minutes pane would be narrower than its least width.
    expect(await share(page)).toBeCloseTo(Math.min(0.6, 1 - 320 / root.width), 2);
    const handle = (await separator(page).boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(root.x + root.width * 0.5, handle.y + 100, {
      steps: 5,
    });
    const during = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('section[aria-label="Hem"]')!);
      return { select: style.userSelect, cursor: style.cursor };
    });
    expect(during).toEqual({ select: "none", cursor: "col-resize" });
    await page.mouse.up();
    expect(await share(page)).toBeCloseTo(0.5, 1);
    const after = await page.evaluate(
      () => getComputedStyle(document.querySelector('section[aria-label="Hem"]')!).userSelect,
    );
    expect(after).not.toBe("none");
  });

  it("moves the splitter by keys within its bounds", async () => {
    app = await startHome();
    const { page } = app;
    const value = async () => Number(await separator(page).getAttribute("aria-valuenow"));
    await separator(page).focus();
    const start = await value();
    await page.keyboard.press("ArrowLeft");
    await expect.poll(value).toBeLessThan(start);
    await page.keyboard.press("End");
    await expect.poll(value).toBe(Number(await separator(page).getAttribute("aria-valuemax")));
    await page.keyboard.press("Home");
    await expect.poll(value).toBe(Number(await separator(page).getAttribute("aria-valuemin")));
    expect(await share(page)).toBeCloseTo((await value()) / 100, 1);
  });

  it("folds each pane to a strip and back, the account menu following the minutes pane", async () => {
    app = await startHome();
    const { page } = app;
    expect(await accountIn(page, "protocol").count()).toBe(1);

    await page.getByRole("button", { name: "Fäll ihop transkription" }).click();
    await page.locator("#transcript-panel").waitFor({ state: "hidden" });
    expect(await separator(page).count()).toBe(0);
    expect(await accountIn(page, "protocol").count()).toBe(1);
    await shot(page, "transcript-collapsed");
    await page.getByRole("button", { name: "Visa transkription" }).click();
    await page.locator("#transcript-panel").waitFor();

    await page.getByRole("button", { name: "Fäll ihop protokoll" }).click();
    await page.getByTestId("protocol-panel").waitFor({ state: "hidden" });
    expect(await accountIn(page, "transcript").count()).toBe(1);
    expect(await accountIn(page, "protocol").count()).toBe(0);
    const strip = await box(page, "#transcript-panel");
    expect(strip.width).toBeGreaterThan((await box(page, 'section[aria-label="Hem"]')).width - 60);
    await shot(page, "protocol-collapsed");
    await page.getByRole("button", { name: "Visa protokoll" }).click();
    await page.getByTestId("protocol-panel").waitFor();
    expect(await accountIn(page, "protocol").count()).toBe(1);
    expect(await separator(page).count()).toBe(1);
  });

  it("keeps the transcript's place while a pane folds, or follows the end it was at", async () => {
    const many = Array.from({ length: 80 }, (_, i) =>
      segment(i + 1, 1, i * 3, `Mening nummer ${i + 1}.`, i % 2 ? "DU" : "MÖTET"),
    );
    app = await startHome({
      library: { recordings: [libraryRow(1)], segments: { 1: many } },
    });
    const { page } = app;
    await openRow(page, 1);
    const body = page.getByTestId("transcript-body");
    const metrics = () =>
      body.evaluate((el) => ({
        top: el.scrollTop,
        fromEnd: el.scrollHeight - el.scrollTop - el.clientHeight,
      }));
    // The loaded transcript is followed to its end.
    await expect.poll(async () => (await metrics()).fromEnd).toBeLessThan(2);

    await body.evaluate((el) => el.scrollTo({ top: 300 }));
    await expect.poll(async () => (await metrics()).top).toBe(300);
    await page.getByRole("button", { name: "Fäll ihop protokoll" }).click();
    await page.getByTestId("protocol-panel").waitFor({ state: "hidden" });
    expect((await metrics()).top).toBe(300);
    await page.getByRole("button", { name: "Visa protokoll" }).click();
    await page.getByTestId("protocol-panel").waitFor();
    expect((await metrics()).top).toBe(300);
    // A folded transcript pane comes back where it was.
    await page.getByRole("button", { name: "Fäll ihop transkription" }).click();
    await page.locator("#transcript-panel").waitFor({ state: "hidden" });
    await page.getByRole("button", { name: "Visa transkription" }).click();
    await page.locator("#transcript-panel").waitFor();
    expect((await metrics()).top).toBe(300);

    await body.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await expect.poll(async () => (await metrics()).fromEnd).toBeLessThan(2);
    await page.getByRole("button", { name: "Fäll ihop protokoll" }).click();
    await page.getByTestId("protocol-panel").waitFor({ state: "hidden" });
    // The wider column is shorter; the body is still at its end, and again once it narrows.
    expect((await metrics()).fromEnd).toBeLessThan(2);
    await page.getByRole("button", { name: "Visa protokoll" }).click();
    await page.getByTestId("protocol-panel").waitFor();
    expect((await metrics()).fromEnd).toBeLessThan(2);
  });

  it("a long meeting opens at its end, and stays there once every turn is drawn", async () => {
    const many = Array.from({ length: 400 }, (_, i) =>
      segment(i + 1, 1, i * 3, `Tur ${i + 1}.`, i % 2 ? "DU" : "MÖTET"),
    );
    app = await startHome({
      library: { recordings: [libraryRow(1)], segments: { 1: many } },
    });
    const { page } = app;
    await openRow(page, 1);
    await expect.poll(() => page.getByTestId("transcript-turn").count()).toBe(400);
    const body = page.getByTestId("transcript-body");
    await expect.poll(() => body.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(2);
    expect(await page.getByTestId("transcript-turn").first().textContent()).toBe("Mötet: Tur 1.");
  });

  it("follows the end while the live text grows", async () => {
    app = await startHome();
    const { page } = app;
    await startRecording(page);
    for (let i = 0; i < 60; i++)
      await sayLive(page, `Rad ${i + 1} av den levande texten.`, i % 2 ? "DU" : "MÖTET", i * 3);
    await expect.poll(() => page.getByTestId("transcript-turn").count()).toBe(60);
    const body = page.getByTestId("transcript-body");
    await expect.poll(() => body.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(2);
    expect(await body.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  });

  it("folds and unfolds from the keyboard, the focus moving to the button that undoes it", async () => {
    app = await startHome();
    const { page } = app;
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);
    for (const pane of ["transkription", "protokoll"]) {
      await page.getByRole("button", { name: `Fäll ihop ${pane}` }).focus();
      await page.keyboard.press("Enter");
      await expect.poll(focusedName).toBe(`Visa ${pane}`);
      await page.keyboard.press("Enter");
      await expect.poll(focusedName).toBe(`Fäll ihop ${pane}`);
    }
  });
});

describe("notices", () => {
  it.each([
    { width: 1040, height: 720 },
    { width: 1024, height: 640 },
  ])("stand above the recording bar at $width×$height, its levels and source switch uncovered", async (viewport) => {
    app = await startHome({ viewport });
    const { page } = app;
    await startRecording(page);
    await emitNative(page, "mic-device-changed", "Headset");
    await emitNative(page, "mic-device-changed", "Inbyggd mikrofon");
    const notices = page.locator("[data-sonner-toast]");
    await expect.poll(() => notices.count()).toBe(2);
    const bar = await box(page, '[data-testid="control-bar"]');
    for (const notice of await notices.all()) {
      await expect.poll(async () => (await notice.boundingBox())!.y + (await notice.boundingBox())!.height).toBeLessThanOrEqual(bar.y);
    }
  });
});

