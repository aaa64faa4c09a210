// One chromium page with the bundled logic modules, served from its own origin, talking to the
// fake cloud service on another.
import type { Page } from "playwright-core";
import { launchChromium, type Chromium } from "../browser/chromium.ts";
import { serveStatic, type StaticServer } from "../browser/staticServer.ts";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/index.ts";
import { bundleClient, type ClientBundle } from "./bundle.ts";

export interface ClientPage {
  cloud: FakeCloud;
  page: Page;
  origin: string;
  // Every URL the page asked for, in order.
  hosts: string[];
  // Runs `code` (an expression over `vt`) in the page and returns its settled outcome.
  run(code: string): Promise<Settled>;
  reload(): Promise<void>;
  close(): Promise<void>;
}

export interface Settled {
  ok: boolean;
  value?: any;
  error?: { name: string; message: string; status?: unknown; detail?: unknown; conflict?: unknown; isTypeError: boolean };
  ms: number;
}

export async function openClientPage(options: { analyticsKey?: string; beforeLoad?: (page: Page) => Promise<void> } = {}): Promise<ClientPage> {
  const cloud = await startFakeCloud();
  let bundle: ClientBundle | undefined;
  let server: StaticServer | undefined;
  let browser: Chromium | undefined;
  try {
    bundle = await bundleClient({
      VITE_VOKT_BACKEND_URL: cloud.url,
      VITE_VOKT_ANALYTICS_KEY: options.analyticsKey ?? "",
      VITE_VOKT_ANALYTICS_HOST: cloud.analyticsHost,
    });
    server = await serveStatic(bundle.dir);
    browser = await launchChromium();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const hosts: string[] = [];
    page.on("request", (request) => hosts.push(request.url()));
    // A headless user agent is taken for a robot by the analytics client; the real window's is not.
    await page.addInitScript(() => {
      const agent = navigator.userAgent.replace("HeadlessChrome", "Chrome");
      Object.defineProperty(navigator, "userAgent", { get: () => agent });
      Object.defineProperty(navigator, "webdriver", { get: () => false });
    });
    await options.beforeLoad?.(page);
    const load = async () => {
      await page.goto(`${server!.url}/`);
      await page.waitForFunction(() => window.vt !== undefined);
    };
    await load();
    const b = bundle, s = server, c = browser;
    return {
      cloud,
      page,
      origin: server.url,
      hosts,
      run: (code) =>
        page.evaluate((source) => {
          const vt = window.vt;
          return vt.settle(() => new Function("vt", `return (${source});`)(vt));
        }, code) as Promise<Settled>,
      reload: load,
      close: async () => {
        await c.close();
        await s.close();
        await b.remove();
        await cloud.stop();
      },
    };
  } catch (error) {
    await browser?.close();
    await server?.close();
    await bundle?.remove();
    await cloud.stop();
    throw error;
  }
}
