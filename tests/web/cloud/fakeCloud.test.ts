// The fake cloud service itself: standing scripts, hung requests that a control call or a reset
// releases, and the arrival and end time of every request.
import { createServer, type AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { startFakeCloud, type FakeCloud } from "../fake-cloud/index.ts";

let cloud: FakeCloud;
beforeAll(async () => {
  cloud = await startFakeCloud();
});
afterAll(async () => cloud?.stop());

const get = (path: string) => fetch(`${cloud.url}${path}`);

describe("fake cloud service", () => {
  it("keeps a standing script for every request, and a counted one for its count", async () => {
    await cloud.reset();
    await cloud.script({ path: "/api/v1/always", times: Infinity }, { status: 201, body: { ok: 1 } });
    await cloud.script({ path: "/api/v1/twice", times: 2 }, { status: 202, body: {} });
    const statuses = [];
    for (let i = 0; i < 4; i++) statuses.push((await get("/api/v1/always")).status);
    for (let i = 0; i < 3; i++) statuses.push((await get("/api/v1/twice")).status);
    expect(statuses).toEqual([201, 201, 201, 201, 202, 202, 404]);
  });

  it("holds a hung request until released, and records when it came and when it ended", async () => {
    await cloud.reset();
    await cloud.script({ path: "/api/v1/slow", times: Infinity }, { hang: true });
    const before = Date.now();
    const first = get("/api/v1/slow");
    const second = get("/api/v1/slow");
    for (;;) {
      if ((await cloud.requests()).length === 2) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const open = await cloud.requests();
    expect(open.map((r) => r.endedAt)).toEqual([null, null]);
    expect(open.every((r) => r.arrivedAt >= before)).toBe(true);
    expect(await cloud.release({ path: "/api/v1/other" })).toBe(0);
    expect(await cloud.release({ path: "/api/v1/slow" }, { status: 200, body: { late: true } })).toBe(2);
    expect(await (await first).json()).toEqual({ late: true });
    expect((await second).status).toBe(200);
    for (;;) {
      const done = await cloud.requests();
      if (done.every((r) => r.endedAt !== null)) {
        expect(done.every((r) => r.endedAt! >= r.arrivedAt)).toBe(true);
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  });

  it("a reset ends the requests still hung", async () => {
    await cloud.reset();
    await cloud.script({ path: "/api/v1/slow" }, { hang: true });
    const hung = get("/api/v1/slow").then(
      () => "answered",
      () => "ended",
    );
    for (;;) {
      if ((await cloud.requests()).length === 1) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await cloud.reset();
    expect(await hung).toBe("ended");
  });

  it("keeps asynchronous jobs: PENDING, PROCESSING, COMPLETED; one job per key; 404 for an unknown id", async () => {
    await cloud.reset();
    await cloud.jobs({ completeAfterPolls: 3 });
    const post = (key: string) => {
      const form = new FormData();
      form.append("file", new Blob([new Uint8Array(4)]), "a.wav");
      form.append("async", "true");
      return fetch(`${cloud.apiBase}/jobs`, { method: "POST", body: form, headers: { "X-Idempotency-Key": key } });
    };
    const first = (await (await post("k1")).json()) as { id: string; status: string };
    const again = (await (await post("k1")).json()) as { id: string };
    expect(first.status).toBe("PENDING");
    expect(again.id).toBe(first.id);
    const poll = async (id: string, wait = 0) => {
      const response = await get(`/api/v1/jobs/${id}?wait=${wait}`);
      return response.status === 200 ? ((await response.json()) as { status: string }).status : response.status;
    };
    expect([await poll(first.id), await poll(first.id), await poll(first.id)]).toEqual(["PROCESSING", "PROCESSING", "COMPLETED"]);
    expect(await poll("async-job-999")).toBe(404);
  });

  it("holds a poll for its wait while nothing changes, and a control call ends a job FAILED", async () => {
    await cloud.reset();
    await cloud.jobs({ completeAfterPolls: null });
    const form = new FormData();
    form.append("async", "true");
    const { id } = (await (await fetch(`${cloud.apiBase}/jobs`, { method: "POST", body: form })).json()) as { id: string };
    await get(`/api/v1/jobs/${id}?wait=0`);
    const held = get(`/api/v1/jobs/${id}?wait=30`).then((r) => r.json() as Promise<{ status: string; error_message: string }>);
    for (;;) {
      if ((await cloud.requests()).length === 3) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    expect((await cloud.requests())[2]!.endedAt).toBeNull();
    await cloud.finishJob(id, "FAILED", "För långt: Mötet är 700 minuter.");
    expect(await held).toMatchObject({ status: "FAILED", error_message: "För långt: Mötet är 700 minuter." });
  });
});

function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as AddressInfo;
      probe.close(() => resolve(port));
    });
  });
}

const mint = async (base: string) =>
  (await (await fetch(`${base}/live-diarize`, { method: "POST" })).json()) as { id: string; url: string };

describe("fake cloud live socket", () => {
  it("serves the live socket on its own port, a new session per mint, and sends or closes when asked", async () => {
    const livePort = await freePort();
    const live = await startFakeCloud({ livePort });
    try {
      const first = await mint(live.apiBase);
      const second = await mint(live.apiBase);
      expect([first.id, second.id]).toEqual(["live-1", "live-2"]);
      expect(first.url).toBe(`ws://127.0.0.1:${livePort}/ws/live/live-1`);
      const ws = new WebSocket(first.url);
      const received: string[] = [];
      ws.on("message", (data) => received.push(data.toString()));
      await new Promise((resolve) => ws.once("open", resolve));
      expect(await live.sendOnSocket({ json: { type: "diarization_speaker_start" } })).toBe(true);
      await expect.poll(() => received).toEqual(['{"type":"diarization_speaker_start"}']);
      const closed = new Promise<number>((resolve) => ws.once("close", resolve));
      expect(await live.sendOnSocket({ close: 4002 })).toBe(true);
      expect(await closed).toBe(4002);
      expect(await live.sendOnSocket({ text: "late" })).toBe(false);
      await live.reset();
      expect((await mint(live.apiBase)).id).toBe("live-1");
    } finally {
      await live.stop();
    }
  });

  it("refuses an upgrade when the script says so", async () => {
    await cloud.reset();
    await cloud.scriptSocket({ refuse: 403 });
    const ws = new WebSocket(`${cloud.url.replace("http", "ws")}/ws/live/x`);
    const status = await new Promise<number>((resolve) => ws.once("unexpected-response", (_req, res) => resolve(res.statusCode!)));
    expect(status).toBe(403);
    expect(await cloud.sockets()).toMatchObject([{ path: "/ws/live/x", open: false, refused: 403 }]);
  });
});
