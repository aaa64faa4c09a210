// The whole interface as the test build makes it (mode "e2e": the test hooks as window.__voktE2e),
// built for the fake cloud service and its analytics sink, in chromium with the fake native side.
// The build names the service's address, so both are made once per file (`prepareAfterStop`);
// each test opens its own page (`openAfterStop`) after a reset of the service.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { launchChromium, type Chromium } from "../browser/chromium.ts";
import { serveStatic, type StaticServer } from "../browser/staticServer.ts";
import { startFakeCloud, type AnalyticsRecord, type FakeCloud, type RecordedRequest } from "../fake-cloud/index.ts";
import { installFakeNative, type FakeNativeOptions } from "../fake-native/index.ts";

const webDir = fileURLToPath(new URL("../../../web/", import.meta.url));
export const analyticsKey = "phc_vokt_after_stop";
export const api = "/api/v1";

export interface PreparedBuild {
  dir: string;
  cloud: FakeCloud;
  remove(): Promise<void>;
}

export async function prepareAfterStop(): Promise<PreparedBuild> {
  const cloud = await startFakeCloud();
  const dir = await mkdtemp(join(tmpdir(), "vokt-after-stop-"));
  try {
    const { build } = (await import(join(webDir, "node_modules/vite/dist/node/index.js"))) as typeof import("vite");
    const env: Record<string, string> = {
      VITE_VOKT_BACKEND_URL: cloud.url,
      VITE_VOKT_ANALYTICS_KEY: analyticsKey,
      VITE_VOKT_ANALYTICS_HOST: cloud.analyticsHost,
    };
    const define: Record<string, string> = {};
    for (const [name, value] of Object.entries(env)) define[`import.meta.env.${name}`] = JSON.stringify(value);
    await build({
      root: webDir,
      configFile: join(webDir, "vite.config.ts"),
      mode: "e2e",
      logLevel: "error",
      envDir: false,
      define,
      build: { outDir: dir, emptyOutDir: true },
    });
  } catch (error) {
    await rm(dir, { recursive: true, force: true });
    await cloud.stop();
    throw error;
  }
  return { dir, cloud, remove: async () => (await rm(dir, { recursive: true, force: true }), await cloud.stop()) };
}

export interface AfterStopOptions {
  mode?: "local" | "cloud" | "cloud_analysis";
  diarization?: "structured" | "merged";
  settings?: Record<string, unknown>;
  signedIn?: boolean;
  native?: FakeNativeOptions;
  // Take over the page's clock (it runs on by itself; `page.clock.fastForward` jumps ahead).
  clock?: boolean;
}

export interface AfterStopApp {
  cloud: FakeCloud;
  page: Page;
  errors: string[];
  // Runs `code` (an expression over `h`, the test hooks) in the page.
  hooks<T = unknown>(code: string): Promise<T>;
  requestsTo(path: string): Promise<RecordedRequest[]>;
  // Analytics events of one name that have reached the sink so far.
  analytics(name: string): Promise<AnalyticsRecord[]>;
  reload(): Promise<void>;
  close(): Promise<void>;
}

export const signedInRecord = {
  token: "tok-1",
  userId: "user-1",
  email: "anna@example.se",
  expiresAt: 4_102_444_800,
  isSignedIn: true,
};

export async function openAfterStop(prepared: PreparedBuild, options: AfterStopOptions = {}): Promise<AfterStopApp> {
  const { cloud } = prepared;
  let server: StaticServer | undefined;
  let browser: Chromium | undefined;
  try {
    server = await serveStatic(prepared.dir);
    browser = await launchChromium();
    await installFakeNative(browser.context, { answers: { session_busy: { value: false } }, ...options.native });
    if (options.clock) await browser.context.clock.install();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const storage: Record<string, string> = {
      vokt_first_run_done: "1",
      "vokt-settings": JSON.stringify({
        state: {
          recordingMode: options.mode ?? "cloud",
          cloudDiarizationMode: options.diarization ?? "merged",
          cloudChoicePending: false,
          modeExplicitlySet: true,
          ...options.settings,
        },
        version: 10,
      }),
    };
    if (options.signedIn ?? true) storage.vokt_auth = JSON.stringify(signedInRecord);
    await browser.context.addInitScript((items) => {
      // A headless user agent is taken for a robot by the analytics client; the real window's is not.
      const agent = navigator.userAgent.replace(/HeadlessChrome/g, "Chrome");
      Object.defineProperty(navigator, "userAgent", { get: () => agent });
      Object.defineProperty(navigator, "webdriver", { get: () => false });
      if (sessionStorage.getItem("vokt-test-seeded")) return;
      sessionStorage.setItem("vokt-test-seeded", "1");
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, storage);
    const load = async () => {
      await page.goto(`${server!.url}/`);
      await page.waitForFunction(() => window.__voktE2e !== undefined);
      await page.waitForFunction(() => window.__voktFake.listenerCount("history-updated") > 0);
    };
    await load();
    const b = browser;
    const s = server;
    return {
      cloud,
      page,
      errors,
      hooks: <T>(code: string) =>
        page.evaluate((source) => new Function("h", `return (${source});`)(window.__voktE2e), code) as Promise<T>,
      requestsTo: async (path) => (await cloud.requests()).filter((r) => r.path === `${api}${path}`),
      analytics: async (name) => (await cloud.analytics()).filter((e) => e.event.event === name),
      reload: load,
      close: async () => {
        await b.close();
        await s.close();
      },
    };
  } catch (error) {
    await browser?.close();
    await server?.close();
    throw error;
  }
}

// Polls until the check holds.
export async function until<T>(read: () => Promise<T>, holds: (value: T) => boolean, what = "a condition"): Promise<T> {
  const started = Date.now();
  for (;;) {
    const value = await read();
    if (holds(value)) return value;
    if (Date.now() - started > 60_000) throw new Error(`waited a minute for ${what}; last: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export function toastTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent ?? ""));
}

declare global {
  interface Window {
    // The test build's hooks (web/e2e/testHooks.tsx): the stores, the recording session and more.
    __voktE2e?: Record<string, any>;
  }
}
