// Debian's chromium under playwright-core, headless. One browser per test file, started at its
// first use; every launch gets a fresh context of its own (storage, cookies, routes, clock), so
// tests share nothing but the browser's process, and a test does not pay a browser's start.
import { chromium, type Browser, type BrowserContext } from "playwright-core";

export const chromiumPath = "/usr/bin/chromium";

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export interface Chromium {
  context: BrowserContext;
  close(): Promise<void>;
}

let shared: Promise<Browser> | undefined;

function sharedBrowser(): Promise<Browser> {
  shared ??= chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumFlags });
  return shared;
}

export async function launchChromium(viewport = { width: 1040, height: 720 }): Promise<Chromium> {
  const context = await (await sharedBrowser()).newContext({ viewport });
  // A page from the start, as a browser window has one.
  await context.newPage();
  return { context, close: () => context.close() };
}

// Ends the file's browser (the test setup calls it after the file's last test).
export async function closeSharedBrowser(): Promise<void> {
  const browser = shared;
  shared = undefined;
  if (browser) await (await browser).close();
}
