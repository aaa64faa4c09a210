// Test-side handle on the fake native side: installs fake-native.js into a browser context and
// steers it from the test (scripted answers, answers computed in the test process, native events,
// the record of calls).
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";

export type Answer =
  | { value: unknown; delayMs?: number }
  | { error: string; delayMs?: number }
  | { pending: true }
  | { fn: string; delayMs?: number }
  | { sequence: Answer[] }
  | { host: true; delayMs?: number }
  | { hold: true };

export interface FakeLibrary {
  recordings: Record<string, unknown>[];
  segments?: Record<number, Record<string, unknown>[]>;
}

export interface FakeNativeOptions {
  version?: string;
  answers?: Record<string, Answer>;
  // Commands without an answer reject with "Okänt kommando: …" instead of resolving with null.
  strict?: boolean;
  // Answers computed in the test process; each command named here is answered by its handler.
  handlers?: Record<string, (args: Record<string, unknown>) => unknown>;
  // A library in memory that the library commands read and write (see fake-native.js).
  library?: FakeLibrary;
}

export interface NativeCall {
  command: string;
  args: Record<string, unknown>;
}

const script = readFileSync(fileURLToPath(new URL("./fake-native.js", import.meta.url)), "utf8");

export async function installFakeNative(context: BrowserContext, options: FakeNativeOptions = {}): Promise<void> {
  const handlers = options.handlers ?? {};
  const answers: Record<string, Answer> = { ...options.answers };
  for (const command of Object.keys(handlers)) answers[command] = { host: true };
  if (Object.keys(handlers).length > 0) {
    await context.exposeFunction("__voktFakeHost", async (command: string, args: Record<string, unknown>) => {
      const handler = handlers[command];
      if (!handler) return { error: `Okänt kommando: ${command}` };
      try {
        return { value: await handler(args) };
      } catch (error) {
        return { error: error instanceof Error ? error.message : String(error) };
      }
    });
  }
  const config = { version: options.version, answers, strict: options.strict ?? false, library: options.library };
  await context.addInitScript({ content: `globalThis.__voktFakeConfig = ${JSON.stringify(config)};\n${script}` });
}

export function nativeCalls(page: Page, command?: string): Promise<NativeCall[]> {
  return page.evaluate(
    (name) => (name ? window.__voktFake.callsOf(name) : JSON.parse(JSON.stringify(window.__voktFake.calls))),
    command,
  );
}

export function waitForNativeCall(page: Page, command: string, from = 0): Promise<NativeCall> {
  return page.evaluate(([name, index]) => window.__voktFake.waitForCall(name, index), [command, from] as const);
}

export function setNativeAnswer(page: Page, command: string, answer: Answer): Promise<void> {
  return page.evaluate(([name, value]) => window.__voktFake.answer(name, value), [command, answer] as const);
}

// Delivers a native event; resolves with the number of listeners that received it.
export function emitNative(page: Page, event: string, payload?: unknown): Promise<number> {
  return page.evaluate(([name, value]) => window.__voktFake.emit(name, value), [event, payload] as const);
}

// The calls of a command held by a { hold: true } answer, oldest first.
export function heldNativeCalls(page: Page, command: string): Promise<NativeCall[]> {
  return page.evaluate((name) => window.__voktFake.heldCalls(name), command);
}

// Waits until `count` calls of the command are held.
export async function waitForHeldCalls(page: Page, command: string, count = 1): Promise<NativeCall[]> {
  await page.waitForFunction(([name, n]) => window.__voktFake.heldCalls(name).length >= n, [command, count] as const);
  return heldNativeCalls(page, command);
}

// Settles a held call (the oldest unless `index` names another); false when none was held.
export function releaseNative(
  page: Page,
  command: string,
  answer: { value: unknown } | { error: string } = { value: null },
  index = 0,
): Promise<boolean> {
  return page.evaluate(([name, value, at]) => window.__voktFake.release(name, value, at), [command, answer, index] as const);
}

// The session keys start_recording answered, oldest first.
export function sessionKeys(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__voktFake.sessionKeys);
}

// The in-memory library as it stands.
export function nativeLibrary(page: Page): Promise<FakeLibrary | null> {
  return page.evaluate(() => window.__voktFake.library);
}

declare global {
  interface Window {
    __vokt?: {
      version: string;
      invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
      listen(event: string, callback: (event: { event: string; payload: unknown }) => void): () => void;
    };
    __voktFake: {
      calls: NativeCall[];
      answer(command: string, answer: Answer): void;
      emit(event: string, payload: unknown): number;
      listenerCount(event: string): number;
      callsOf(command: string): NativeCall[];
      waitForCall(command: string, from?: number): Promise<NativeCall>;
      heldCalls(command: string): NativeCall[];
      release(command: string, answer: { value: unknown } | { error: string }, index: number): boolean;
      library: FakeLibrary | null;
      sessionKeys: string[];
    };
  }
}
