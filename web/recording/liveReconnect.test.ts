import { describe, expect, it } from "vitest";
import { ReconnectPolicy } from "./liveReconnect";

describe("ReconnectPolicy", () => {
  it("doubles the wait from 600 ms up to 30 s", () => {
    const p = new ReconnectPolicy();
    const waits = Array.from({ length: 9 }, () => p.nextDelay());
    expect(waits).toEqual([600, 1_200, 2_400, 4_800, 9_600, 19_200, 30_000, 30_000, 30_000]);
  });

  it("goes back to 600 ms after a socket that stayed open for 60 s", () => {
    const p = new ReconnectPolicy();
    for (let i = 0; i < 5; i++) p.nextDelay();
    p.socketCreated();
    p.socketOpened(0);
    p.socketClosed(59_999);
    expect(p.nextDelay()).toBe(19_200);
    p.socketCreated();
    p.socketOpened(100_000);
    p.socketClosed(160_000);
    expect(p.nextDelay()).toBe(600);
  });

  it.each([
    ["closes without opening", null, 1],
    ["closes within 5 s of opening", 5_000, 1],
    ["stays open longer", 5_001, 0],
  ])("a socket that %s counts %s failure", (_name, lasted, failures) => {
    const p = new ReconnectPolicy();
    p.mintFailed();
    p.socketCreated();
    if (lasted !== null) p.socketOpened(1_000);
    p.socketClosed(1_000 + (lasted ?? 0));
    expect(p.failures).toBe(failures === 0 ? 0 : 2);
  });

  it("is exhausted after 20 failures in a row or 50 sockets", () => {
    const p = new ReconnectPolicy();
    for (let i = 0; i < 19; i++) p.mintFailed();
    expect(p.exhausted).toBe(false);
    p.socketCreated();
    p.socketClosed(0);
    expect(p.exhausted).toBe(true);

    const q = new ReconnectPolicy();
    for (let i = 0; i < 49; i++) {
      q.socketCreated();
      q.socketOpened(i * 100_000);
      q.socketClosed(i * 100_000 + 70_000);
    }
    expect(q.exhausted).toBe(false);
    q.socketCreated();
    expect(q.exhausted).toBe(true);
  });
});
