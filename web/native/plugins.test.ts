import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { ask, confirm, message, save } from "./dialog";
import { bytesToBase64, writeFile } from "./fs";
import { check } from "./updater";

interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Listener = (event: { event: string; payload: unknown }) => void;

// A stand-in for the bridge the shell injects: records calls, answers from a table.
function fakeBridge(answer: (call: Call, emit: (event: string, payload: unknown) => void) => unknown) {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<Listener>>();
  const emit = (event: string, payload: unknown) => {
    for (const listener of listeners.get(event) ?? []) listener({ event, payload });
  };
  const bridge = {
    version: "0.12.6",
    invoke(command: string, args?: Record<string, unknown>) {
      const call = { command, args };
      calls.push(call);
      try {
        return Promise.resolve(answer(call, emit));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event: string, callback: Listener) {
      const set = listeners.get(event) ?? new Set<Listener>();
      listeners.set(event, set);
      set.add(callback);
      return () => set.delete(callback);
    },
  };
  (globalThis as unknown as { window: unknown }).window = { __vokt: bridge };
  return { calls, listeners };
}

afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

describe("file writing", () => {
  it("sends the bytes as Base64, also beyond one encoding step", async () => {
    const bytes = new Uint8Array(0x8000 * 2 + 3).map((_, i) => (i * 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    expect(bytesToBase64(new Uint8Array())).toBe("");
    const { calls } = fakeBridge(() => null);
    await writeFile("/home/a/möte.pdf", new Uint8Array([37, 80, 68, 70]));
    expect(calls).toEqual([{ command: "plugin:fs|write_file", args: { path: "/home/a/möte.pdf", data: "JVBERg==" } }]);
  });
});

describe("dialogs", () => {
  it("questions go through the message command with their buttons and answer a boolean", async () => {
    const { calls } = fakeBridge((call) => call.args?.buttons !== "YesNo");
    expect(await ask("Radera?", { kind: "warning", okLabel: "Radera", cancelLabel: "Behåll" })).toBe(false);
    expect(await confirm("Fortsätt?", "Vokt")).toBe(true);
    await message("Klart");
    expect(calls.map((c) => [c.command, c.args?.buttons, c.args?.okLabel, c.args?.title])).toEqual([
      ["plugin:dialog|message", "YesNo", "Radera", undefined],
      ["plugin:dialog|message", "OkCancel", undefined, "Vokt"],
      ["plugin:dialog|message", "Ok", undefined, undefined],
    ]);
  });

  it("save passes the default path and filters and answers the path or null", async () => {
    const { calls } = fakeBridge(() => null);
    const filters = [{ name: "Word-dokument", extensions: ["docx"] }];
    expect(await save({ defaultPath: "möte.docx", filters })).toBeNull();
    expect(calls[0]).toEqual({
      command: "plugin:dialog|save",
      args: { title: undefined, defaultPath: "möte.docx", filters },
    });
  });
});

describe("updater", () => {
  let events: unknown[];
  beforeEach(() => {
    events = [];
  });

  it("answers null when there is no update", async () => {
    fakeBridge(() => null);
    expect(await check()).toBeNull();
  });

  it("follows the download on a channel of its own and stops listening afterwards", async () => {
    const { calls, listeners } = fakeBridge((call, emit) => {
      if (call.command === "plugin:updater|check") return { version: "0.13.0", currentVersion: "0.12.6", body: "Nytt" };
      const channel = call.args?.channel as string;
      emit(channel, { event: "Started", data: { contentLength: 10 } });
      emit(channel, { event: "Progress", data: { chunkLength: 10 } });
      emit(channel, { event: "Finished" });
      if (call.args?.version !== "0.13.0") throw "fel version";
      return null;
    });
    const update = await check();
    expect(update?.version).toBe("0.13.0");
    expect(update?.body).toBe("Nytt");
    await update!.downloadAndInstall((event) => events.push(event.event));
    expect(events).toEqual(["Started", "Progress", "Finished"]);
    const install = calls.find((c) => c.command === "plugin:updater|download_and_install")!;
    expect(String(install.args?.channel)).toMatch(/^updater-progress-[0-9a-f-]+$/);
    expect([...listeners.values()].every((set) => set.size === 0)).toBe(true);
  });

  it("rejects with the native error and still stops listening", async () => {
    const { listeners } = fakeBridge((call) => {
      if (call.command === "plugin:updater|check") return { version: "0.13.0", currentVersion: "0.12.6" };
      throw "Uppdateringens signatur stämmer inte";
    });
    const update = await check();
    await expect(update!.downloadAndInstall()).rejects.toBe("Uppdateringens signatur stämmer inte");
    expect([...listeners.values()].every((set) => set.size === 0)).toBe(true);
  });
});
