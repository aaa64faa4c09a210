// Screenshots of the gate screens and the main frame, kept as test artefacts for a person to look
// at (never compared pixel by pixel). They land in build/web-screenshots/.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { emitNative } from "../fake-native/index.ts";
import { startApp, toast, type StartedApp } from "./appStart.ts";
import { openApp, type OpenApp } from "./harness.ts";

const folder = fileURLToPath(new URL("../../../build/web-screenshots/", import.meta.url));
mkdirSync(folder, { recursive: true });

let app: OpenApp | StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const shot = async (page: OpenApp["page"], name: string) => {
  const image = await page.screenshot({ path: `${folder}${name}.png` });
  expect(image.length).toBeGreaterThan(1000);
};

describe("screenshots", () => {
  it("the checking screen", async () => {
    app = await openApp();
    await app.page.getByText("Ansluter till Vokt...").waitFor();
    await app.page.evaluate(() => document.fonts.ready.then(() => undefined));
    await shot(app.page, "gate-checking");
  });

  it("the update-required screen", async () => {
    app = await startApp({ cloud: { "/system/config": { status: 200, json: { min_version: "9.0" } } }, ready: false });
    await app.page.getByRole("heading", { name: "Uppdatering krävs" }).waitFor();
    await shot(app.page, "gate-update-required");
  });

  it("the main frame with the sidebar expanded and collapsed, a banner and a toast", async () => {
    app = await startApp({ cloud: { "/system/config": { status: 200, json: { motd: "Vokt 0.13 kommer nästa vecka." } } } });
    const { page } = app;
    await page.getByText("Vokt 0.13 kommer nästa vecka.").waitFor();
    await shot(page, "frame-expanded-banner");
    await page.waitForFunction(() => window.__voktFake.listenerCount("audio-warning") > 0);
    await emitNative(page, "audio-warning", "Mikrofonen ger ingen signal");
    await toast(page, "Mikrofonen ger ingen signal").waitFor();
    await page.getByRole("button", { name: "Fäll ihop menyn" }).click();
    await page.waitForFunction(() => document.getElementById("app-sidebar")!.getBoundingClientRect().width === 56);
    await shot(page, "frame-collapsed-toast");
  });
});
