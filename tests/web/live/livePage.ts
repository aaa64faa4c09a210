// One chromium page that runs live separation and naming (entry.ts) against the fake native side
// and the fake cloud service (its analytics sink too, when the bundle has a key), signed in, online, in structured mode, with the service's switch on.
// The page's clock is playwright's: it runs on by itself, and `page.clock.runFor` moves it ahead.
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { launchChromium, type Chromium } from "../browser/chromium.ts";
import { serveStatic, type StaticServer } from "../browser/staticServer.ts";
import { bundleClient, type ClientBundle } from "../cloud/bundle.ts";
import { startFakeCloud, type FakeCloud, type RecordedRequest, type RecordedSocket } from "../fake-cloud/index.ts";
import { installFakeNative } from "../fake-native/index.ts";

const entry = fileURLToPath(new URL("./entry.ts", import.meta.url));

export interface LivePage {
  cloud: FakeCloud;
  page: Page;
  // Requests to one path of the cloud API ("/live-diarize"), in order.
  requestsTo(path: string): Promise<RecordedRequest[]>;
  // Waits until there are `count` requests whose path starts with `prefix`.
  waitForRequests(prefix: string, count: number): Promise<RecordedRequest[]>;
  // Waits until the service holds an open live socket at `path` and the page has seen it open
  // too (the page sends frames and ends its stream only on a socket it knows is open); answers
  // the service's sockets.
  waitForOpenSocket(path?: string): Promise<RecordedSocket[]>;
  close(): Promise<void>;
}

export interface LiveBundle {
  bundle: ClientBundle;
  cloud: FakeCloud;
  remove(): Promise<void>;
}

// The bundle names the fake cloud's address, so both are made once per file.
export async function prepareLive(options: { analyticsKey?: string } = {}): Promise<LiveBundle> {
  const cloud = await startFakeCloud();
  try {
    const bundle = await bundleClient(
      {
        VITE_VOKT_BACKEND_URL: cloud.url,
        VITE_VOKT_ANALYTICS_KEY: options.analyticsKey ?? "",
        VITE_VOKT_ANALYTICS_HOST: cloud.analyticsHost,
      },
      entry,
    );
    return { bundle, cloud, remove: async () => (await bundle.remove(), await cloud.stop()) };
  } catch (error) {
    await cloud.stop();
    throw error;
  }
}

const api = "/api/v1";

export async function openLivePage(prepared: LiveBundle): Promise<LivePage> {
  const { cloud, bundle } = prepared;
  await cloud.reset();
  let server: StaticServer | undefined;
  let browser: Chromium | undefined;
  try {
    server = await serveStatic(bundle.dir);
    browser = await launchChromium();
    await installFakeNative(browser.context);
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    // A headless user agent is taken for a robot by the analytics client; the real window's is not.
    await page.addInitScript(() => {
      const agent = navigator.userAgent.replace("HeadlessChrome", "Chrome");
      Object.defineProperty(navigator, "userAgent", { get: () => agent });
      Object.defineProperty(navigator, "webdriver", { get: () => false });
    });
    // Every WebSocket the page makes, so that a test can wait for the page's own end to open:
    // the service accepts the socket before the page hears of it.
    await page.addInitScript(() => {
      const Native = window.WebSocket;
      const made: WebSocket[] = [];
      window.__pageSockets = made;
      window.WebSocket = class extends Native {
        constructor(url: string | URL, protocols?: string | string[]) {
          super(url, protocols);
          made.push(this);
        }
      };
    });
    await page.clock.install();
    await page.goto(`${server.url}/`);
    await page.waitForFunction(() => window.live !== undefined);
    await page.evaluate(() => {
      window.live.auth.getState().setSession("live-token", { id: "u1", email: "anna@example.se" }, 4_102_444_800);
      window.live.remote.setState({ liveDiarizeEnabled: true });
      window.live.analyticsInit();
      window.live.mount();
    });
    await page.waitForFunction(() => window.__voktFake.listenerCount("live-diarize-pcm") === 1);
    const requestsTo = async (path: string) => (await cloud.requests()).filter((r) => r.path === `${api}${path}`);
    const waitForRequests = async (prefix: string, count: number) => {
      for (;;) {
        const seen = (await cloud.requests()).filter((r) => r.path.startsWith(`${api}${prefix}`));
        if (seen.length >= count) return seen;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    };
    const waitForOpenSocket = async (path = "/ws/live/live-1") => {
      for (;;) {
        const sockets = await cloud.sockets();
        const pageOpen =
          sockets.some((socket) => socket.path === path && socket.open) &&
          (await page.evaluate(
            (p) => window.__pageSockets.some((ws) => new URL(ws.url).pathname === p && ws.readyState === WebSocket.OPEN),
            path,
          ));
        if (pageOpen) return sockets;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    };
    const s = server;
    const b = browser;
    return {
      cloud,
      page,
      requestsTo,
      waitForRequests,
      waitForOpenSocket,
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
export async function until<T>(read: () => Promise<T>, holds: (value: T) => boolean): Promise<T> {
  for (;;) {
    const value = await read();
    if (holds(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// One 0.1 s frame of the meeting channel as the native side sends it: little-endian floats as base64.
export function frameBytes(samples: readonly number[]): Buffer {
  const bytes = Buffer.alloc(samples.length * 4);
  samples.forEach((value, i) => bytes.writeFloatLE(value, i * 4));
  return bytes;
}

declare global {
  interface Window {
    __pageSockets: WebSocket[];
  }
}
