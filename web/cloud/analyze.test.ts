import { describe, expect, it } from "vitest";
import { analyzeWithRetry, AnalyzeKeyStore } from "./analyze";
import { AnalyzeHttpError, type AnalyzeConflict } from "./errors";

function counterKeys() {
  let n = 0;
  return new AnalyzeKeyStore(() => `k${++n}`);
}

describe("AnalyzeKeyStore", () => {
  it("one key per template and text until done", () => {
    const keys = counterKeys();
    expect(keys.keyFor("text", "general")).toBe("k1");
    expect(keys.keyFor("text", "general")).toBe("k1");
    expect(keys.keyFor("text", "other")).toBe("k2");
    expect(keys.keyFor("text2", "general")).toBe("k3");
    keys.done("text", "general");
    expect(keys.keyFor("text", "general")).toBe("k4");
  });

  it("the id is the template, a NUL and the text", () => {
    expect(AnalyzeKeyStore.id("b", "a")).toBe("a\u0000b");
  });

  it("after 21 texts the first is forgotten; renew makes an entry the newest", () => {
    const keys = counterKeys();
    for (let i = 0; i < 20; i++) keys.keyFor(`t${i}`, "g");
    keys.renew("t0", "g"); // k21, now newest
    keys.keyFor("t20", "g"); // k22 drops t1
    expect(keys.keyFor("t0", "g")).toBe("k21");
    expect(keys.keyFor("t1", "g")).toBe("k23");
  });
});

const conflict = (kind: AnalyzeConflict | null) => new AnalyzeHttpError("Re-analys misslyckades: x", 409, "x", kind);

function scriptedCall(outcomes: (Error | "ok")[]) {
  const sent: string[] = [];
  const call = async (_t: string, _tpl: string, _tok: string, options: { idempotencyKey: string }) => {
    sent.push(options.idempotencyKey);
    const next = outcomes.shift() ?? "ok";
    if (next === "ok") return { summary: "Sammanfattning" };
    throw next;
  };
  return { call, sent };
}

describe("analyzeWithRetry", () => {
  const run = (keys: AnalyzeKeyStore, call: ReturnType<typeof scriptedCall>["call"], slept: number[]) =>
    analyzeWithRetry({
      text: "T",
      templateId: "general",
      token: "tok",
      keys,
      call,
      sleep: async (ms) => void slept.push(ms),
    });

  it("waits 2, 4, 8 and 16 s while in progress, then fails and keeps the key", async () => {
    const keys = counterKeys();
    const slept: number[] = [];
    const first = scriptedCall(Array.from({ length: 5 }, () => conflict("request_in_progress")));
    await expect(run(keys, first.call, slept)).rejects.toMatchObject({ status: 409, conflict: "request_in_progress" });
    expect(slept).toEqual([2000, 4000, 8000, 16000]);
    expect(first.sent).toEqual(["k1", "k1", "k1", "k1", "k1"]);
    const second = scriptedCall(["ok"]);
    await run(keys, second.call, []);
    expect(second.sent).toEqual(["k1"]);
  });

  it("a reused key is renewed once", async () => {
    const keys = counterKeys();
    const once = scriptedCall([conflict("idempotency_key_reused"), "ok"]);
    await expect(run(keys, once.call, [])).resolves.toEqual({ summary: "Sammanfattning" });
    expect(once.sent).toEqual(["k1", "k2"]);
    expect(keys.keyFor("T", "general")).toBe("k3");

    const twice = scriptedCall([conflict("idempotency_key_reused"), conflict("idempotency_key_reused")]);
    await expect(run(keys, twice.call, [])).rejects.toMatchObject({ conflict: "idempotency_key_reused" });
    expect(twice.sent).toEqual(["k3", "k4"]);
    expect(keys.keyFor("T", "general")).toBe("k5");
  });

  it("a 409 of no known kind forgets the key; other errors keep it", async () => {
    const keys = counterKeys();
    await expect(run(keys, scriptedCall([conflict(null)]).call, [])).rejects.toBeInstanceOf(AnalyzeHttpError);
    expect(keys.keyFor("T", "general")).toBe("k2");
    const down = scriptedCall([new TypeError("Failed to fetch")]);
    await expect(run(keys, down.call, [])).rejects.toThrow("Failed to fetch");
    const server = scriptedCall([new AnalyzeHttpError("Re-analys misslyckades: x", 500, "x", null)]);
    await expect(run(keys, server.call, [])).rejects.toMatchObject({ status: 500 });
    expect([...down.sent, ...server.sent]).toEqual(["k2", "k2"]);
    expect(keys.keyFor("T", "general")).toBe("k2");
  });
});
