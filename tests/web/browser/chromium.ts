// Debian's chromium under playwright-core, headless. One browser per test file, started at its
// first use; every launch gets a fresh context of its own (storage, cookies, routes, clock), so
// tests share nothing but the browser's process, and a test does not pay a browser's start.
import { createRequire } from "node:module";
import { chromium, type Browser, type BrowserContext } from "playwright-core";

const require = createRequire(import.meta.url);

export const chromiumPath = "/usr/bin/chromium";

// Every context is a window of its own with an address bar, whose suggestion popups are pages of
// the browser's own (two renderer processes per context, together 1.5 to 3 s of processor time
// each on a loaded machine, and no test sees them).
const unusedFeatures = ["WebUIOmniboxPopup", "WebUIOmniboxAimPopup", "WebUIOmniboxFullPopup"];

// playwright-core turns features off with a --disable-features of its own, and of two the browser
// keeps the last: the one here carries playwright's list too. Without that list (playwright-core
// no longer gives it) the browser keeps playwright's alone and pays for the popups.
function disabledFeatures(): string[] {
  try {
    const { server } = require("playwright-core/lib/coreBundle") as {
      server: { createPlaywright(o: object): { chromium: { _innerDefaultArgs(o: object): string[] } } };
    };
    const defaults = server
      .createPlaywright({ sdkLanguage: "javascript" })
      .chromium._innerDefaultArgs({ headless: true, args: [] });
    const own = defaults.find((arg) => arg.startsWith("--disable-features="));
    if (!own) return [];
    return [`${own},${unusedFeatures.join(",")}`];
  } catch {
    return [];
  }
}

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  ...disabledFeatures(),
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
