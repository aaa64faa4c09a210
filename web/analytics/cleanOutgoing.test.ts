import { describe, expect, it } from "vitest";
import type { toast as sonnerToast } from "sonner";
import { pageSecrets } from "../lib/secrets";
import { cleanConsole, cleanNotices } from "./cleanOutgoing";

const token = "tok_5c1f0e9d8b7a6";
pageSecrets.remember(token);

function recorder() {
  const calls: unknown[][] = [];
  const record =
    (kind: string) =>
    (...args: unknown[]) =>
      void calls.push([kind, ...args]);
  return {
    calls,
    api: {
      error: record("error"),
      warning: record("warning"),
      info: record("info"),
      success: record("success"),
      message: record("message"),
      loading: record("loading"),
    },
  };
}

describe("notices and log lines", () => {
  it("show no secret of the page in a notice's title or description, and keep the rest", () => {
    const { calls, api } = recorder();
    cleanNotices(api as unknown as typeof sonnerToast);
    cleanNotices(api as unknown as typeof sonnerToast); // once is enough
    const toast = api as unknown as typeof sonnerToast;
    toast.error(`Analysen misslyckades: Ogiltig token: ${token}`);
    toast.warning("Ljudfel", { description: `Sessionen ${token} har gått ut`, duration: 5 });
    toast.info("Kunde inte läsa /home/anna/möte.wav");
    expect(calls).toEqual([
      ["error", "Analysen misslyckades: Ogiltig token: <nyckel>", undefined],
      ["warning", "Ljudfel", { description: "Sessionen <nyckel> har gått ut", duration: 5 }],
      ["info", "Kunde inte läsa /home/anna/möte.wav", undefined],
    ]);
  });

  it("write no secret of the page into a log line, in a text or an error", () => {
    const lines: unknown[][] = [];
    const write = (...values: unknown[]) => void lines.push(values);
    const target = { log: write, info: write, warn: write, error: write, debug: write };
    cleanConsole(target);
    const failure = new Error(`401: Authorization: ${token}`);
    const detail = { status: 401 };
    target.warn("Kunde inte nå tjänsten:", failure, detail);
    target.log(`x-api-key: ${token}`);
    const [text, error, object] = lines[0]!;
    expect(text).toBe("Kunde inte nå tjänsten:");
    expect((error as Error).message).toBe("401: Authorization: <nyckel>");
    expect((error as Error).stack).not.toContain(token);
    expect(object).toBe(detail);
    expect(lines[1]).toEqual(["x-api-key: <nyckel>"]);
  });
});
