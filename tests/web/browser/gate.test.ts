// The start gate in chromium: the cloud configuration decides whether the interface opens.
import { afterEach, describe, expect, it } from "vitest";
import { waitForNativeCall } from "../fake-native/index.ts";
import { installFakeCloud, type CloudAnswer, type FakeCloud } from "./cloudRoutes.ts";
import { openApp, type AppOptions, type OpenApp } from "./harness.ts";

let app: OpenApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

async function start(answers: Record<string, CloudAnswer | CloudAnswer[]>, options: AppOptions = {}) {
  let cloud!: FakeCloud;
  app = await openApp({
    holdStartGate: false,
    ...options,
    beforeGoto: async (context) => {
      cloud = await installFakeCloud(context, answers);
      await options.beforeGoto?.(context);
    },
  });
  return { page: app.page, cloud };
}

const sidebarShown = (page: OpenApp["page"]) => page.locator("#app-sidebar").waitFor();
const storage = (page: OpenApp["page"], key: string) => page.evaluate((k) => localStorage.getItem(k), key);

describe("start gate", () => {
  it("first start without network: marker set, registration kept due, checking screen and then the interface", async () => {
    const { page, cloud } = await start({ "/system/config": { hang: true }, "/system/register": { abort: true } });
    await page.getByText("Ansluter till Vokt...").waitFor();
    await cloud.waitForRequest("/system/register");
    expect(await storage(page, "vokt_first_run_done")).not.toBeNull();
    expect(await page.locator("#app-sidebar").count()).toBe(0);
    // the check gives up after four seconds and opens the interface
    await sidebarShown(page);
    expect(await page.getByText("Ansluter till Vokt...").count()).toBe(0);
    expect(await storage(page, "vokt_install_log_pending")).toBe("1");
    const [register] = cloud.requestsTo("/system/register");
    expect(register).toMatchObject({ method: "POST", body: "{}" });
    expect(register!.headers["content-type"]).toBe("application/json");
    expect(register!.headers.authorization).toBeUndefined();
    expect(cloud.requestsTo("/system/config")[0]!.headers["cache-control"]).toBe("no-cache");
    // a background fetch follows the failed check
    await cloud.waitForRequest("/system/config", 2);

    // the next start registers again
    cloud.answers["/system/register"] = { status: 200, json: {} };
    cloud.answers["/system/config"] = { status: 200, json: {} };
    await page.reload();
    await sidebarShown(page);
    await cloud.waitForRequest("/system/register", 2);
    await page.waitForFunction(() => localStorage.getItem("vokt_install_log_pending") === null);
  });

  it("maintenance with an empty message shows the default text and keeps the message of the day", async () => {
    const { page } = await start({
      "/system/config": { status: 200, json: { maintenance_mode: true, message: "", motd: "Underhåll", download_url: "javascript:alert(1)" } },
      "/system/register": { status: 200, json: {} },
    });
    await page.getByRole("heading", { name: "Uppdatering krävs" }).waitFor();
    await page.getByText("Vokt genomgår tillfälligt underhåll.").waitFor();
    expect(await page.locator("#app-sidebar").count()).toBe(0);
    await page.getByRole("button", { name: "Ladda ner senaste versionen" }).click();
    // only a web address leaves the application; anything else gives the download page
    await expect(waitForNativeCall(page, "plugin:shell|open")).resolves.toMatchObject({
      args: { path: "https://vokt.se/downloads" },
    });
  });

  it.each([
    ["0.12.7", false],
    ["0.12", true],
    ["0.12.6.0", true],
  ])("min_version %s opens the interface: %s", async (min, opens) => {
    const { page } = await start({
      "/system/config": { status: 200, json: { min_version: min, download_url: "https://example.se/hamta" } },
      "/system/register": { status: 200, json: {} },
    });
    if (opens) {
      await sidebarShown(page);
      return;
    }
    await page.getByRole("heading", { name: "Uppdatering krävs" }).waitFor();
    await page
      .getByText("En kritisk uppdatering finns tillgänglig. Vänligen ladda ner den senaste versionen av Vokt för att fortsätta.")
      .waitFor();
    await page.getByRole("button", { name: "Ladda ner senaste versionen" }).click();
    await expect(waitForNativeCall(page, "plugin:shell|open")).resolves.toMatchObject({
      args: { path: "https://example.se/hamta" },
    });
  });

  it("a 503 opens the interface; an online event fetches again without changing the gate", async () => {
    const { page, cloud } = await start({
      "/system/config": [
        { status: 503, json: {} },
        { status: 503, json: {} },
        { status: 200, json: { maintenance_mode: true, motd: "Nytt i veckan" } },
      ],
      "/system/register": { status: 200, json: {} },
    });
    await sidebarShown(page);
    await cloud.waitForRequest("/system/config", 2);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await cloud.waitForRequest("/system/config", 3);
    // the later answer brings its message of the day, and maintenance no longer stops anything
    await page.getByText("Nytt i veckan").waitFor();
    await sidebarShown(page);
    await page.getByRole("status").filter({ hasText: "Nytt i veckan" }).getByRole("button", { name: "Stäng" }).click();
    await page.getByText("Nytt i veckan").waitFor({ state: "detached" });
    expect(await storage(page, "vokt_motd_ack")).toBe("Nytt i veckan");
  });
});
