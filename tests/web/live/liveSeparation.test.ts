// Live speaker separation in chromium: the hook as the root runs it, the fake native side's
// frames and mode switch, the fake cloud's mint, reconcile and live socket.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { nativeCalls, emitNative } from "../fake-native/index.ts";
import { frameBytes, openLivePage, prepareLive, until, type LiveBundle, type LivePage } from "./livePage.ts";

let prepared: LiveBundle;
let live: LivePage | undefined;
beforeAll(async () => {
  prepared = await prepareLive({ analyticsKey: "phc_vokt_live_test" });
});
afterAll(async () => prepared?.remove());
afterEach(async () => {
  await live?.close();
  live = undefined;
});

const start = (page: LivePage["page"]) => page.evaluate(() => window.live.start());
const stop = (page: LivePage["page"]) => page.evaluate(() => window.live.stop());
const modeCalls = async (page: LivePage["page"]) =>
  (await nativeCalls(page, "set_live_diarize_mode")).map((c) => c.args.enabled);
const reconciled = async (l: LivePage) =>
  (await l.cloud.requests()).filter((r) => r.path.startsWith("/api/v1/live-diarize/")).map((r) => r.path.split("/").pop());
const grantOn = (cloud: LivePage["cloud"], id: string, url = `${cloud.url.replace("http", "ws")}/ws/live/${id}`) => ({
  status: 200,
  body: { granted: true, id, url, reason: null },
});

describe("live speaker separation", () => {
  it("sends each frame as little-endian floats, relabels the meeting channel, and ends the stream at the stop", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    const key = await start(page);
    await live.waitForOpenSocket();
    expect(await modeCalls(page)).toEqual([true]);

    const samples = Array.from({ length: 1600 }, (_, i) => Math.sin(i / 7) * 0.5 - (i % 3) * 0.01);
    await emitNative(page, "live-diarize-pcm", { samples: frameBytes(samples).toString("base64") });
    const [socket] = await until(() => cloud.sockets(), (s) => s[0]!.frames === 1);
    expect(socket!.bytes).toBe(6400);
    expect(Buffer.from(socket!.firstFrameBase64!, "base64").equals(frameBytes(samples))).toBe(true);

    await page.evaluate((g) => {
      window.live.setSegments(g, [
        { text: "Hej allihop.", start_time: 0.5, end_time: 2, timestamp: 1, speaker: "MÖTET" },
        { text: "Hej.", start_time: 0.6, end_time: 1.5, timestamp: 1, speaker: "DU" },
      ]);
    }, key);
    await cloud.sendOnSocket({ json: { type: "diarization_speaker_start", data: { speaker: "A", timestamp: 0 } } });
    await cloud.sendOnSocket({ json: { type: "diarization_speaker_end", data: { speaker: "A", timestamp: 3 } } });
    const speakers = () => page.evaluate((g) => window.live.segmentsOf(g)!.map((s) => s.speaker), key);
    await until(speakers, (s) => s[0] === "MÖTET 1");
    expect(await speakers()).toEqual(["MÖTET 1", "DU"]);
    expect(await page.evaluate(() => window.live.transcription.getState().segments.map((s) => s.speaker))).toEqual([
      "MÖTET 1",
      "DU",
    ]);

    await stop(page);
    const [ended] = await until(() => cloud.sockets(), (s) => !s[0]!.open);
    expect(ended).toMatchObject({ texts: ['{"type":"end_of_stream"}'], closeCode: 1000 });
    expect(await until(() => reconciled(live!), (r) => r.length === 1)).toEqual(["live-1"]);
    expect(await modeCalls(page)).toEqual([true, false]);
  });

  it("unmounting ends the stream, reconciles the session and stops listening to frames", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    await start(page);
    await live.waitForOpenSocket();
    await page.evaluate(() => window.live.unmount());
    const [ended] = await until(() => cloud.sockets(), (s) => !s[0]!.open);
    expect(ended).toMatchObject({ texts: ['{"type":"end_of_stream"}'], closeCode: 1000 });
    expect(await until(() => reconciled(live!), (r) => r.length === 1)).toEqual(["live-1"]);
    expect(await modeCalls(page)).toEqual([true, false]);
    expect(await page.evaluate(() => window.__voktFake.listenerCount("live-diarize-pcm"))).toBe(0);
  });

  it("does nothing for a recording that is not eligible", async () => {
    live = await openLivePage(prepared);
    const { page } = live;
    const cases = [
      () => window.live.settings.setState({ cloudDiarizationMode: "merged" }),
      () => window.live.auth.getState().clearSession(),
      // Signed in by the stored flag, but the token has expired.
      () => window.live.auth.getState().setSession("old-token", { id: "u1", email: "anna@example.se" }, 1),
      () => window.live.remote.setState({ liveDiarizeEnabled: false }),
      () => window.live.app.setState({ isOnline: false }),
    ];
    for (const unfit of cases) {
      await page.evaluate(`(${unfit.toString()})()`);
      await start(page);
      await stop(page);
      await page.evaluate(() => {
        window.live.settings.setState({ cloudDiarizationMode: "structured" });
        window.live.auth.getState().setSession("live-token", { id: "u1", email: "anna@example.se" }, 4_102_444_800);
        window.live.remote.setState({ liveDiarizeEnabled: true });
        window.live.app.setState({ isOnline: true });
      });
    }
    // Only the eligible recording at the end mints.
    await start(page);
    await live.waitForRequests("/live-diarize", 1);
    await until(() => live!.cloud.sockets(), (s) => s.length === 1);
    expect(await live.requestsTo("/live-diarize")).toHaveLength(1);
    expect(await modeCalls(page)).toEqual([true]);
  });

  it.each([
    ["an address that cannot be reached", async (l: LivePage) => l.cloud.script({ path: "/api/v1/live-diarize" }, grantOn(l.cloud, "far-1", "ws://127.0.0.1:9/ws/live/far-1"))],
    ["a refused upgrade", async (l: LivePage) => {
      await l.cloud.script({ path: "/api/v1/live-diarize" }, grantOn(l.cloud, "far-1"));
      await l.cloud.scriptSocket({ refuse: 403 });
    }],
    ["a socket the service closes at once", async (l: LivePage) => {
      await l.cloud.script({ path: "/api/v1/live-diarize" }, grantOn(l.cloud, "far-1"));
      await l.cloud.scriptSocket({ closeAfterMs: 0, closeCode: 1011 });
    }],
  ])("after %s: the grant is reconciled and a new session's socket carries the frames", async (_name, arrange) => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    await arrange(live);
    await start(page);
    await live.waitForRequests("/live-diarize", 1);
    expect(await until(() => reconciled(live!), (r) => r.length >= 1)).toEqual(["far-1"]);
    await live.waitForRequests("/live-diarize", 2);
    const sockets = await live.waitForOpenSocket("/ws/live/live-1");
    await emitNative(page, "live-diarize-pcm", { samples: frameBytes([0.25, -0.25]).toString("base64") });
    await until(() => cloud.sockets(), (s) => s.find((x) => x.path === "/ws/live/live-1")!.frames === 1);
    expect(sockets.filter((s) => s.open)).toHaveLength(1);
    await stop(page);
    expect(await until(() => reconciled(live!), (r) => r.length === 2)).toEqual(["far-1", "live-1"]);
    expect(await modeCalls(page)).toEqual([true, false]);
  });

  it("gives up after 20 failing re-mints in a row", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    await start(page);
    await live.waitForOpenSocket();
    await cloud.script({ path: "/api/v1/live-diarize", times: Infinity }, { status: 500, body: { detail: "nere" } });
    // A socket that stayed open a while: its close is no failure of its own.
    await page.clock.runFor(6_000);
    await cloud.sendOnSocket({ close: 1011 });
    await until(() => reconciled(live!), (r) => r.length === 1);
    for (let mints = 1; mints < 21; ) {
      await page.clock.runFor(30_000);
      mints = (await live.requestsTo("/live-diarize")).length;
    }
    await until(() => modeCalls(page), (m) => m.length === 2);
    await page.clock.runFor(120_000);
    expect(await live.requestsTo("/live-diarize")).toHaveLength(21);
    expect(await modeCalls(page)).toEqual([true, false]);
    expect(await reconciled(live)).toEqual(["live-1"]);
    expect(await cloud.sockets()).toHaveLength(1);

    const events = await until(
      async () => {
        await page.clock.runFor(10_000);
        return (await cloud.analytics()).map((r) => r.event).filter((e) => e.event?.startsWith("live_diarize"));
      },
      (e) => e.some((x) => x.event === "live_diarize_degraded"),
    );
    const props = (name: string) =>
      events.filter((e) => e.event === name).map(({ properties: p }) => ({
        ...(name === "live_diarize_degraded" ? { reason: p?.reason } : {}),
        ...(name === "live_diarize_reconnect"
          ? { close_code: p?.close_code, session_index: p?.session_index, hidden: p?.hidden }
          : {}),
      }));
    expect(props("live_diarize_started")).toEqual([{}]);
    expect(props("live_diarize_reconnect")).toEqual([{ close_code: 1011, session_index: 0, hidden: false }]);
    expect(props("live_diarize_degraded")).toEqual([{ reason: "error" }]);
  });

  it("a stop during the first mint: the grant is reconciled and no socket opens", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    await cloud.script({ path: "/api/v1/live-diarize" }, { hang: true });
    await start(page);
    await live.waitForRequests("/live-diarize", 1);
    await stop(page);
    await cloud.release({ path: "/api/v1/live-diarize" }, grantOn(cloud, "late-1"));
    expect(await until(() => reconciled(live!), (r) => r.length === 1)).toEqual(["late-1"]);
    await emitNative(page, "live-diarize-pcm", { samples: frameBytes([0.1]).toString("base64") });
    expect(await cloud.sockets()).toEqual([]);
    expect(await modeCalls(page)).toEqual([]);
  });

  it("a stop and a new start during a mint: one socket, for the new recording, and every grant reconciled", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    await cloud.script({ path: "/api/v1/live-diarize" }, { hang: true });
    await start(page);
    await live.waitForRequests("/live-diarize", 1);
    await stop(page);
    await start(page);
    await live.waitForRequests("/live-diarize", 2);
    await until(() => cloud.sockets(), (s) => s.length === 1 && s[0]!.open);
    await cloud.release({ path: "/api/v1/live-diarize" }, grantOn(cloud, "late-1"));
    expect(await until(() => reconciled(live!), (r) => r.length === 1)).toEqual(["late-1"]);
    await stop(page);
    expect(await until(() => reconciled(live!), (r) => r.length === 2)).toEqual(["late-1", "live-1"]);
    const sockets = await cloud.sockets();
    expect(sockets.map((s) => s.path)).toEqual(["/ws/live/live-1"]);
    expect(await modeCalls(page)).toEqual([true, false]);
  });

  it("the stopped recording's grant comes back while the new one's mint waits: it is not used for the new one", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    await cloud.script({ path: "/api/v1/live-diarize", times: 2 }, { hang: true });
    await start(page);
    await live.waitForRequests("/live-diarize", 1);
    await stop(page);
    await start(page);
    await live.waitForRequests("/live-diarize", 2);
    expect(await cloud.release({ path: "/api/v1/live-diarize", count: 1 }, grantOn(cloud, "old-1"))).toBe(1);
    expect(await until(() => reconciled(live!), (r) => r.length === 1)).toEqual(["old-1"]);
    expect(await modeCalls(page)).toEqual([]);
    await cloud.release({ path: "/api/v1/live-diarize" }, grantOn(cloud, "new-1"));
    const sockets = await until(() => cloud.sockets(), (s) => s.length === 1 && s[0]!.open);
    expect(sockets.map((s) => s.path)).toEqual(["/ws/live/new-1"]);
    await stop(page);
    expect(await until(() => reconciled(live!), (r) => r.length === 2)).toEqual(["old-1", "new-1"]);
    expect(await modeCalls(page)).toEqual([true, false]);
  });
});
