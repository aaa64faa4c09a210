// The fake native side itself: other browser tests rely on every kind of scripted answer; and the
// browser they drive.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { nativeCalls, setNativeAnswer } from "../fake-native/index.ts";
import { openApp, type OpenApp } from "./harness.ts";

let app: OpenApp;
const hostSeen: unknown[] = [];
beforeAll(async () => {
  app = await openApp({
    holdStartGate: false,
    version: "9.9.9",
    answers: {
      get_settings: { value: { threshold: 0.5 } },
      start_recording: { error: "Ingen mikrofon hittades" },
      session_busy: { sequence: [{ value: true }, { error: "borta" }, { value: false }] },
      double: { fn: "(args) => args.n * 2" },
      never: { pending: true },
      slow: { value: "sent", delayMs: 50 },
    },
    handlers: {
      from_test: (args) => {
        hostSeen.push(args);
        if (args.fail) throw new Error("avvisad i testet");
        return { echoed: args.text };
      },
    },
  });
});
afterAll(() => app?.close());

function invoke(command: string, args?: Record<string, unknown>) {
  return app.page.evaluate(
    ([name, values]) =>
      window.__vokt!.invoke(name, values).then(
        (value) => ({ value }),
        (error: unknown) => ({ error }),
      ),
    [command, args] as const,
  );
}

describe("fake native side", () => {
  it("answers with scripted values, error texts, sequences, functions and the test's handlers", async () => {
    const cases: [string, Record<string, unknown> | undefined, unknown][] = [
      ["get_settings", undefined, { value: { threshold: 0.5 } }],
      ["start_recording", { mode: "local" }, { error: "Ingen mikrofon hittades" }],
      ["session_busy", undefined, { value: true }],
      ["session_busy", undefined, { error: "borta" }],
      ["session_busy", undefined, { value: false }],
      ["session_busy", undefined, { value: false }],
      ["double", { n: 21 }, { value: 42 }],
      ["slow", undefined, { value: "sent" }],
      ["from_test", { text: "hej" }, { value: { echoed: "hej" } }],
      ["from_test", { fail: true }, { error: "avvisad i testet" }],
      ["unscripted", undefined, { value: null }],
      ["plugin:app|version", undefined, { value: "9.9.9" }],
    ];
    for (const [command, args, expected] of cases) {
      expect(await invoke(command, args), command).toEqual(expected);
    }
    expect(hostSeen).toEqual([{ text: "hej" }, { fail: true }]);
    await expect(app.page.evaluate(() => window.__vokt!.version)).resolves.toBe("9.9.9");

    const race = await app.page.evaluate(() =>
      Promise.race([
        window.__vokt!.invoke("never"),
        new Promise((done) => setTimeout(() => done("still pending"), 100)),
      ]),
    );
    expect(race).toBe("still pending");

    await setNativeAnswer(app.page, "get_settings", { error: "trasig databas" });
    expect(await invoke("get_settings")).toEqual({ error: "trasig databas" });
    const recorded = await nativeCalls(app.page, "start_recording");
    expect(recorded).toEqual([{ command: "start_recording", args: { mode: "local" } }]);
  });

  it("delivers native events to listeners until they unlisten, and the page's own emits too", async () => {
    // the interface itself listens to the same events
    await app.page.waitForFunction(() => window.__voktFake.listenerCount("history-updated") > 0);
    // The interface adds listeners of its own while it starts (a view mounted once the start
    // gate has answered): the count, the listener and both emits are one task of the page, so
    // that none of those can come between.
    const [own, listening, first, second] = await app.page.evaluate(() => {
      const fake = window.__voktFake;
      const own = fake.listenerCount("history-updated");
      const seen: unknown[] = [];
      (window as unknown as { seen: unknown[] }).seen = seen;
      const stop = window.__vokt!.listen("history-updated", (event) => {
        seen.push(event);
        stop();
      });
      window.__vokt!.listen("storage-cleaned", (event) => seen.push(event));
      const listening = fake.listenerCount("history-updated");
      return [own, listening, fake.emit("history-updated", { id: "a" }), fake.emit("history-updated", { id: "b" })];
    });
    expect(listening).toBe(own + 1);
    expect(first).toBe(own + 1);
    expect(second).toBe(own);
    await invoke("plugin:event|emit", { event: "storage-cleaned", payload: { deleted_ids: ["x"] } });
    await app.page.waitForFunction(() => (window as unknown as { seen: unknown[] }).seen.length === 2);
    expect(await app.page.evaluate(() => (window as unknown as { seen: unknown[] }).seen)).toEqual([
      { event: "history-updated", payload: { id: "a" } },
      { event: "storage-cleaned", payload: { deleted_ids: ["x"] } },
    ]);
  });

  it("refuses unscripted commands in strict mode", async () => {
    const strict = await openApp({ strict: true });
    try {
      const answer = await strict.page.evaluate(() =>
        window.__vokt!.invoke("get_history").catch((error: unknown) => error),
      );
      expect(answer).toBe("Okänt kommando: get_history");
    } finally {
      await strict.close();
    }
  });
});

describe("the browser the tests drive", () => {
  it("opens no pages of its own beside a test's page (its address bar's popups are off)", async () => {
    const browser = app.browser.context.browser()!;
    const session = await browser.newBrowserCDPSession();
    try {
      const { targetInfos } = await session.send("Target.getTargets");
      expect(targetInfos.filter((target) => target.url.startsWith("chrome://")).map((target) => target.url)).toEqual(
        [],
      );
    } finally {
      await session.detach();
    }
  });
});
