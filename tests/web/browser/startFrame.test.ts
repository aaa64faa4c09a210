// The frame the window shows before the start gate opens, in chromium against the fake native side.
import { afterEach, describe, expect, it } from "vitest";
import { nativeCalls, waitForNativeCall } from "../fake-native/index.ts";
import { openApp, type OpenApp } from "./harness.ts";

let app: OpenApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("start frame", () => {
  it("shows the title bar above the checking screen on the brand colour", async () => {
    app = await openApp();
    const { page } = app;
    const checking = page.getByText("Ansluter till Vokt...", { exact: true });
    await checking.waitFor();
    await expect(page.locator("header").innerText()).resolves.toContain("Vokt");

    const look = await page.evaluate(() => {
      const header = document.querySelector("header")!.getBoundingClientRect();
      const text = [...document.querySelectorAll("p")].find((p) => p.textContent === "Ansluter till Vokt...")!;
      const screen = text.parentElement!;
      const probe = document.createElement("div");
      probe.style.backgroundColor = "var(--color-brand)";
      document.body.append(probe);
      const brand = getComputedStyle(probe).backgroundColor;
      probe.remove();
      const box = screen.getBoundingClientRect();
      return {
        headerHeight: header.height,
        headerTop: header.top,
        screenBackground: getComputedStyle(screen).backgroundColor,
        brand,
        screenFillsRest: box.top >= header.bottom - 1 && box.bottom === window.innerHeight && box.width === window.innerWidth,
        scrolls: document.documentElement.scrollHeight > window.innerHeight,
      };
    });
    expect(look).toMatchObject({ headerHeight: 36, headerTop: 0, screenFillsRest: true, scrolls: false });
    expect(look.screenBackground).toBe(look.brand);
    expect(app.errors).toEqual([]);
  });

  it("asks the native side for the window's decorations and drives the window through it", async () => {
    app = await openApp();
    const { page } = app;
    await expect(waitForNativeCall(page, "plugin:window|is_decorated")).resolves.toEqual({
      command: "plugin:window|is_decorated",
      args: { label: "main" },
    });
    await page.getByRole("button", { name: "Minimera" }).click();
    await waitForNativeCall(page, "plugin:window|minimize");
    await page.getByRole("button", { name: "Maximera" }).click();
    await waitForNativeCall(page, "plugin:window|toggle_maximize");
    await page.getByRole("button", { name: "Stäng" }).click();
    await waitForNativeCall(page, "plugin:window|close");

    await page.locator("header").click({ position: { x: 400, y: 10 } });
    await waitForNativeCall(page, "plugin:window|start_dragging");
    expect(await nativeCalls(page, "plugin:window|start_dragging")).toHaveLength(1);
  });

  it("shows the restore button while maximised and no window buttons when the system draws them", async () => {
    app = await openApp({ answers: { "plugin:window|is_maximized": { value: true } } });
    await app.page.getByRole("button", { name: "Återställ" }).waitFor();
    await app.close();

    app = await openApp({ answers: { "plugin:window|is_decorated": { value: true } } });
    const { page } = app;
    await waitForNativeCall(page, "plugin:window|is_decorated");
    await page.getByText("Ansluter till Vokt...").waitFor();
    await page.waitForFunction(() => document.querySelectorAll("header button").length === 0);
  });

  it("still draws the frame when the native side refuses every call", async () => {
    app = await openApp({ strict: true, answers: { "plugin:window|is_decorated": { error: "nekad" } } });
    await app.page.getByText("Ansluter till Vokt...").waitFor();
    await app.page.getByRole("button", { name: "Stäng" }).waitFor();
  });
});
