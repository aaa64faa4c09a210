import { describe, expect, it } from "vitest";
import { LatestWrites } from "./latestWrites";

function deferred() {
  let release!: () => void;
  const promise = new Promise<void>((resolve) => (release = resolve));
  return { promise, release };
}

describe("LatestWrites", () => {
  it("writes one at a time per key and ends with the value as it last stood", async () => {
    const writes = new LatestWrites<string>();
    let value = 1;
    const written: number[] = [];
    const gates = [deferred(), deferred()];
    let running = 0;
    let most = 0;
    const write = () => {
      const seen = value;
      running += 1;
      most = Math.max(most, running);
      const gate = gates[written.length] ?? { promise: Promise.resolve() };
      return gate.promise.then(() => {
        written.push(seen);
        running -= 1;
      });
    };
    const first = writes.run("a", write);
    await Promise.resolve();
    value = 2;
    const second = writes.run("a", write);
    value = 3;
    // A call while a later write is still waiting to start joins it.
    expect(writes.run("a", write)).toBe(second);
    gates[0]!.release();
    await first;
    gates[1]!.release();
    await second;
    expect(written).toEqual([1, 3]);
    expect(most).toBe(1);
  });

  it("keys do not wait for each other, and a failed write does not stop the next", async () => {
    const writes = new LatestWrites<string>();
    const held = deferred();
    const order: string[] = [];
    const a = writes.run("a", () => held.promise.then(() => void order.push("a")));
    await writes.run("b", async () => void order.push("b"));
    expect(order).toEqual(["b"]);
    held.release();
    await a;
    await expect(writes.run("a", () => Promise.reject(new Error("full")))).rejects.toThrow("full");
    await writes.run("a", async () => void order.push("a again"));
    expect(order).toEqual(["b", "a", "a again"]);
  });
});
