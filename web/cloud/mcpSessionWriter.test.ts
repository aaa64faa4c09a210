import { describe, expect, it, vi } from "vitest";

import type { McpSession } from "./mcpSession";
import { createMcpSessionWriter } from "./mcpSessionWriter";

const session = (token: string): McpSession => ({
  user_id: "u1",
  token,
  plan: "pro",
  exp: 2_000_000_000,
  api_base: "https://x/api/v1",
});

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup() {
  const calls: string[] = [];
  const outcomes: (() => Promise<unknown>)[] = [];
  const next = () => (outcomes.shift() ?? (() => Promise.resolve()))();
  const deps = {
    writeSession: vi.fn((text: string) => {
      calls.push(`write ${JSON.parse(text).token}`);
      return next();
    }),
    clearSession: vi.fn(() => {
      calls.push("clear");
      return next();
    }),
    setError: vi.fn(),
    warn: vi.fn(),
  };
  return { writer: createMcpSessionWriter(deps), deps, calls, outcomes };
}

describe("the session file writer", () => {
  it("acts on the first request even when it is a clear, and identical states cost one command", async () => {
    const { writer, calls } = setup();
    await writer.queue(null);
    await writer.queue(null);
    await writer.queue(session("a"));
    await writer.queue(session("a"));
    await writer.queue(session("b"));
    await writer.queue(null);
    expect(calls).toEqual(["clear", "write a", "write b", "clear"]);
  });

  it("a failed write sets the error and is tried again by the next identical request", async () => {
    const { writer, deps, calls, outcomes } = setup();
    await writer.queue(session("a"));
    outcomes.push(() => Promise.reject("disken är full"));
    await writer.queue(session("b"));
    expect(deps.setError).toHaveBeenLastCalledWith("disken är full");
    expect(deps.warn).toHaveBeenCalledTimes(1);
    await writer.queue(session("b"));
    expect(deps.setError).toHaveBeenLastCalledWith(null);
    outcomes.push(() => Promise.reject(new Error("nej")));
    await writer.queue(null);
    expect(deps.setError).toHaveBeenLastCalledWith("nej");
    // After the failed clear "b" is still the state written last: asking for it costs nothing,
    // and the clear is tried again.
    await writer.queue(session("b"));
    expect(calls).toEqual(["write a", "write b", "write b", "clear"]);
    await writer.queue(null);
    expect(calls.at(-1)).toBe("clear");
  });

  it("runs queued writes one at a time, in order", async () => {
    const { writer, calls, outcomes } = setup();
    const held = deferred();
    outcomes.push(() => held.promise);
    const first = writer.queue(session("a"));
    const second = writer.queue(null);
    const third = writer.queue(session("c"));
    await Promise.resolve();
    await Promise.resolve();
    expect(calls).toEqual(["write a"]);
    held.resolve();
    await Promise.all([first, second, third]);
    expect(calls).toEqual(["write a", "clear", "write c"]);
  });

  it("a failure does not stop the queue", async () => {
    const { writer, calls, outcomes } = setup();
    const held = deferred();
    outcomes.push(() => held.promise);
    const first = writer.queue(session("a"));
    const second = writer.queue(session("b"));
    held.reject(new Error("borta"));
    await expect(first).resolves.toBeUndefined();
    await second;
    expect(calls).toEqual(["write a", "write b"]);
  });
});
