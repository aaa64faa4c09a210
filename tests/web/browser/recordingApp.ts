// The built interface ready to record: signed in (or not), a recording mode, the analytics
// events it sends collected, and small helpers for the bar and the chunk events.
import { gunzipSync } from "node:zlib";
import type { BrowserContext, Page } from "playwright-core";
import { startApp, type StartedApp, type StartOptions } from "./appStart.ts";
import type { CloudAnswer, CloudRequest, ComputedAnswer } from "./cloudRoutes.ts";
import { emitNative, nativeCalls } from "../fake-native/index.ts";

export interface Captured {
  event: string;
  properties: Record<string, unknown>;
}

export interface RecordingApp extends StartedApp {
  events: Captured[];
  eventsNamed(name: string): Captured[];
}

export interface RecordingOptions extends StartOptions {
  mode?: "local" | "cloud";
  signedIn?: boolean;
  // The token's expiry in seconds since the epoch (an hour ahead by default).
  expiresAt?: number;
  diarization?: "structured" | "merged";
  // Take over the page's clock (timers can then be fast-forwarded).
  fakeClock?: boolean;
  extraStorage?: Record<string, string>;
}

function collect(body: unknown, into: Captured[]): void {
  if (Array.isArray(body)) return body.forEach((item) => collect(item, into));
  if (!body || typeof body !== "object") return;
  const record = body as Record<string, unknown>;
  if (Array.isArray(record.batch)) return collect(record.batch, into);
  if (typeof record.event === "string")
    into.push({
      event: record.event,
      properties: (record.properties ?? {}) as Record<string, unknown>,
    });
}

export async function startRecordingApp(options: RecordingOptions = {}): Promise<RecordingApp> {
  const events: Captured[] = [];
  const expiresAt = options.expiresAt ?? Math.floor(Date.now() / 1000) + 3600;
  const storage: Record<string, string> = {
    "vokt-settings": JSON.stringify({
      state: {
        recordingMode: options.mode ?? "local",
        cloudDiarizationMode: options.diarization ?? "merged",
        cloudChoicePending: false,
        modeExplicitlySet: true,
      },
      version: 10,
    }),
    ...options.extraStorage,
  };
  if (options.signedIn) {
    storage.vokt_auth = JSON.stringify({
      token: "tok-1",
      userId: "42",
      email: "anna@example.se",
      expiresAt,
      isSignedIn: true,
    });
  }
  const app = await startApp({
    ...options,
    storage,
    beforeGoto: async (context: BrowserContext) => {
      await context.route("https://eu.i.posthog.com/**", async (route) => {
        try {
          const raw = route.request().postDataBuffer() ?? Buffer.alloc(0);
          const text = (raw[0] === 0x1f && raw[1] === 0x8b ? gunzipSync(raw) : raw).toString("utf8");
          collect(JSON.parse(text || "null"), events);
        } catch {
          // not an event body
        }
        await route.fulfill({
          status: 200,
          body: "{}",
          headers: {
            "Access-Control-Allow-Origin": "*",
            "Access-Control-Allow-Headers": "*",
          },
        });
      });
      // The analytics library drops the events of a browser that names itself headless.
      await context.addInitScript(() => {
        const agent = navigator.userAgent.replace(/HeadlessChrome/g, "Chrome");
        Object.defineProperty(navigator, "userAgent", { get: () => agent });
        Object.defineProperty(navigator, "webdriver", { get: () => false });
        Object.defineProperty(navigator, "userAgentData", {
          get: () => undefined,
        });
      });
      if (options.fakeClock) await context.clock.install();
      await options.beforeGoto?.(context);
    },
  });
  return {
    ...app,
    events,
    eventsNamed: (name) => events.filter((e) => e.event === name),
  };
}

export const recordButton = (page: Page) => page.getByTestId("record-button");

export async function startRecording(page: Page): Promise<void> {
  const before = (await nativeCalls(page, "start_recording")).length;
  await recordButton(page).click();
  await page.waitForFunction(
    () => document.querySelector("[data-testid=control-bar]")?.getAttribute("data-recording") === "true",
  );
  if ((await nativeCalls(page, "start_recording")).length !== before + 1) throw new Error("no start_recording");
}

export async function stopRecording(page: Page): Promise<void> {
  await recordButton(page).click();
  await page.waitForFunction(
    () => document.querySelector("[data-testid=control-bar]")?.getAttribute("data-recording") === "false",
  );
}

// A small mono 16 kHz 16-bit WAV whose samples carry `seed`, so every chunk's bytes differ.
export function wav(seed: number, samples = 800): Buffer {
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(((i * 37 + seed * 101) % 2000) - 1000, i * 2);
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16_000, 24);
  header.writeUInt32LE(32_000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

export function emitChunk(page: Page, start: number, speaker = "MÖTET", duration = 15, seed = start): Promise<number> {
  return emitNative(page, "cloud-chunk-ready", {
    audio: wav(seed).toString("base64"),
    speaker,
    start,
    duration,
  });
}

// A form field of a chunk request ("speaker", "start").
export function formField(request: CloudRequest, name: string): string | null {
  const text = (request.bytes ?? Buffer.alloc(0)).toString("latin1");
  const match = new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)\\r\\n`).exec(text);
  return match ? Buffer.from(match[1]!, "latin1").toString("utf8") : null;
}

// An answer that differs per request: the speaker, the start and the request's number, so that
// no later chunk's text is taken for a repeat of an earlier one.
export const chunkText = (request: CloudRequest, index: number) =>
  `text ${formField(request, "speaker")} ${formField(request, "start")} nr ${index}`;

export const perRequestText: ComputedAnswer = {
  respond: (request, index) => ({
    status: 200,
    json: { text: chunkText(request, index) },
  }),
};

// A held answer: the request stays open until `release` is called with its answer.
export function heldAnswers(): {
  answer: ComputedAnswer;
  held: ((a: CloudAnswer) => void)[];
  waitHeld(n: number): Promise<void>;
} {
  const held: ((a: CloudAnswer) => void)[] = [];
  const waiting: (() => void)[] = [];
  return {
    held,
    answer: {
      respond: () =>
        new Promise<CloudAnswer>((resolve) => {
          held.push(resolve);
          waiting.splice(0).forEach((w) => w());
        }),
    },
    waitHeld: async (n) => {
      while (held.length < n) await new Promise<void>((resolve) => waiting.push(resolve));
    },
  };
}

export function liveTexts(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=live-segments] [data-segment]")].map(
      (piece) => piece.textContent ?? "",
    ),
  );
}
