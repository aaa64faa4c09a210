import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { ask, confirm, message, save } from "./dialog";
import { installFakeBridge, type BridgeCall, type FakeBridge } from "./fakeBridge.testutil";
import { bytesToBase64, writeFile } from "./fs";
import { check } from "./updater";

let bridge: FakeBridge | undefined;

// Every call is answered by `answer`, which may send events on the way.
function fakeBridge(answer: (call: BridgeCall, emit: (event: string, payload: unknown) => void) => unknown) {
  const fake = installFakeBridge({
    fallback: (_args, call) => answer(call, (event, payload) => fake.emit(event, payload)),
  });
  bridge = fake;
  return { calls: fake.calls, listeners: fake };
}

afterEach(() => {
  bridge?.uninstall();
});

describe("file writing", () => {
  it("encodes bytes as Base64, also beyond one encoding step; a whole file goes as bytes", async () => {
    const bytes = new Uint8Array(0x8000 * 2 + 3).map((_, i) => (i * 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    expect(bytesToBase64(new Uint8Array())).toBe("");
    const { calls } = fakeBridge(() => null);
    const file = new Uint8Array([37, 80, 68, 70]);
    await writeFile("/home/a/möte.pdf", file);
    expect(calls).toEqual([{ command: "plugin:fs|write_file", args: { path: "/home/a/möte.pdf", data: file } }]);
  });

  it("takes the engine's own Base64 encoder where there is one", () => {
    const prototype = Uint8Array.prototype as Uint8Array & { toBase64?: () => string };
    const had = Object.getOwnPropertyDescriptor(prototype, "toBase64");
    const encoded: Uint8Array[] = [];
    prototype.toBase64 = function (this: Uint8Array) {
      encoded.push(this);
      return "AAEC";
    };
    try {
      const bytes = new Uint8Array([0, 1, 2]);
      expect(bytesToBase64(bytes)).toBe("AAEC");
      expect(encoded).toEqual([bytes]);
    } finally {
      if (had) Object.defineProperty(prototype, "toBase64", had);
      else delete prototype.toBase64;
    }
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
    expect(listeners.listenerCount(String(install.args?.channel))).toBe(0);
  });

  it("rejects with the native error and still stops listening", async () => {
    const { calls, listeners } = fakeBridge((call) => {
      if (call.command === "plugin:updater|check") return { version: "0.13.0", currentVersion: "0.12.6" };
      throw "Uppdateringens signatur stämmer inte";
    });
    const update = await check();
    await expect(update!.downloadAndInstall()).rejects.toBe("Uppdateringens signatur stämmer inte");
    const install = calls.find((c) => c.command === "plugin:updater|download_and_install")!;
    expect(listeners.listenerCount(String(install.args?.channel))).toBe(0);
  });
});
