// One call to get the built interface open in chromium against the fake native side:
//   const app = await openApp({ answers: { … } });
//   … app.page …
//   await app.close();
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { installFakeNative, type FakeNativeOptions } from "../fake-native/index.ts";
import { launchChromium, type Chromium } from "./chromium.ts";
import { serveStatic, type StaticServer, type StaticServerOptions } from "./staticServer.ts";

export const distDir = fileURLToPath(new URL("../../../web/dist/", import.meta.url));

export interface AppOptions extends FakeNativeOptions {
  // Leave the fake native side out (the page as a plain browser sees it).
  withoutNative?: boolean;
  server?: StaticServerOptions;
  path?: string;
  // Runs after the fake is installed and before the page is opened (routes, storage, bindings).
  beforeGoto?: (context: BrowserContext) => Promise<void>;
  viewport?: { width: number; height: number };
  // The start gate stays on its checking screen: the cloud service never answers and the page's
  // clock stands still, so the check's time limit never runs out. Off when the test gives the
  // cloud's answers itself (cloudRoutes.ts) or needs the page's timers.
  holdStartGate?: boolean;
}

// No test reaches the real cloud or analytics service: their requests wait unanswered unless a
// test routes them (a route installed later takes precedence).
const builtInCloud = "https://api.vokt.se/**";
const builtInAnalytics = "https://eu.i.posthog.com/**";

export interface OpenApp {
  page: Page;
  server: StaticServer;
  browser: Chromium;
  // Uncaught page errors and console errors, in order.
  errors: string[];
  close(): Promise<void>;
}

export async function openApp(options: AppOptions = {}): Promise<OpenApp> {
  if (!existsSync(`${distDir}/index.html`)) throw new Error(`no built interface in ${distDir}: run npm --prefix web run build`);
  const server = await serveStatic(distDir, options.server);
  const browser = await launchChromium(options.viewport);
  try {
    if (!options.withoutNative) await installFakeNative(browser.context, options);
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    await browser.context.route(builtInCloud, () => {});
    await browser.context.route(builtInAnalytics, () => {});
    if (options.holdStartGate ?? true) {
      await browser.context.clock.install();
      await browser.context.clock.pauseAt(Date.now() + 1_000);
    }
    await options.beforeGoto?.(browser.context);
    await page.goto(`${server.url}${options.path ?? "/"}`);
    return {
      page,
      server,
      browser,
      errors,
      close: async () => {
        await browser.close();
        await server.close();
      },
    };
  } catch (error) {
    await browser.close();
    await server.close();
    throw error;
  }
}
