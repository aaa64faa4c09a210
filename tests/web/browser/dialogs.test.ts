// Dialogs in chromium: the cloud choice holds the keyboard focus while it is open, the title bar
// stays usable behind it, and a dialog that does not fit the window scrolls.
import { afterEach, describe, expect, it } from "vitest";
import { emitNative, nativeCalls, setNativeAnswer, waitForNativeCall } from "../fake-native/index.ts";
import { startApp, type StartedApp, type StartOptions } from "./appStart.ts";

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const expiresAt = Math.floor(Date.now() / 1000) + 3600;
const session = { token: "tok-1", user: { id: 42, email: "anna.berg@example.se" }, expires_at: expiresAt };

// A signed-in former cloud user: the cloud choice opens at once.
const choiceDue: StartOptions = {
  cloud: { "/auth/desktop-refresh": { status: 200, json: session } },
  storage: {
    "vokt-settings": JSON.stringify({ state: { recordingMode: "cloud" }, version: 9 }),
    vokt_auth: JSON.stringify({ token: "tok-1", userId: "42", email: "anna.berg@example.se", expiresAt, isSignedIn: true }),
  },
};

const focusInDialog = (page: StartedApp["page"]) =>
  page.evaluate(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement) === true);

describe("cloud choice dialog", () => {
  it("takes the focus, keeps it inside, and has no way out but its two choices", async () => {
    app = await startApp(choiceDue);
    const { page } = app;
    const dialog = page.getByRole("dialog", { name: "Välj transkribering" });
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement));
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      expect(await focusInDialog(page)).toBe(true);
    }
    // a press on the page behind and Escape leave it open and the focus inside
    await page.mouse.click(5, 400);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Tab");
    expect(await dialog.count()).toBe(1);
    expect(await focusInDialog(page)).toBe(true);

    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => document.activeElement?.textContent ?? "");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    const settings = JSON.parse((await page.evaluate(() => localStorage.getItem("vokt-settings")))!);
    expect(settings.state.cloudChoicePending).toBe(false);
    expect(settings.state.recordingMode).toBe(focused.includes("Lokal modell") ? "local" : "cloud");
  });

  it("leaves the title bar usable: move, minimise, and close through the close guard", async () => {
    app = await startApp({ ...choiceDue, answers: { session_busy: { value: true }, "plugin:dialog|message": { value: false } } });
    const { page } = app;
    await page.getByRole("dialog", { name: "Välj transkribering" }).waitFor();
    const titleBar = page.locator("header[data-drag-region]");
    const bar = (await titleBar.boundingBox())!;
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await waitForNativeCall(page, "plugin:window|start_dragging");

    await titleBar.locator('button[aria-label="Minimera"]').click();
    await waitForNativeCall(page, "plugin:window|minimize");
    await titleBar.locator('button[aria-label="Stäng"]').click();
    await waitForNativeCall(page, "plugin:window|close");
    // the shell answers the close with its request; the guard asks, "Fortsätt" keeps the window
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:dialog|message");
    expect(await nativeCalls(page, "plugin:window|destroy")).toEqual([]);
    await setNativeAnswer(page, "plugin:dialog|message", { value: true });
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:window|destroy");

    // the title bar is not covered, the dialog still holds the rest of the page
    expect(await page.getByRole("dialog", { name: "Välj transkribering" }).count()).toBe(1);
    expect(await focusInDialog(page)).toBe(true);
  });

  it("scrolls when the window is too low for it", async () => {
    app = await startApp({ ...choiceDue, viewport: { width: 640, height: 260 } });
    const { page } = app;
    const dialog = page.getByRole("dialog", { name: "Välj transkribering" });
    await dialog.waitFor();
    const box = (await dialog.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(36);
    expect(box.y + box.height).toBeLessThanOrEqual(260);
    expect(await dialog.evaluate((element) => element.scrollHeight > element.clientHeight)).toBe(true);
    const cloud = dialog.getByRole("button", { name: /Molnmodellen/ });
    await cloud.click();
    await dialog.waitFor({ state: "detached" });
    const settings = JSON.parse((await page.evaluate(() => localStorage.getItem("vokt-settings")))!);
    expect(settings.state.recordingMode).toBe("cloud");
  });
});
