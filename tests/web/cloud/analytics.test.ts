// The analytics client in chromium against the fake service's analytics sink.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { AnalyticsRecord } from "../fake-cloud/index.ts";
import { openClientPage, type ClientPage } from "./page.ts";

let client: ClientPage;
const key = "phc_vokt_test_key";

beforeAll(async () => {
  client = await openClientPage({ analyticsKey: key });
});
afterAll(async () => client?.close());

async function eventsUntil(done: (events: AnalyticsRecord[]) => boolean): Promise<AnalyticsRecord[]> {
  for (;;) {
    const events = await client.cloud.analytics();
    if (done(events)) return events;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
const named = (events: AnalyticsRecord[], name: string) => events.filter((e) => e.event.event === name);
const supers = { platform: "desktop", app_version: "0.12.6", build_channel: "release" };

describe("product analytics", () => {
  it("sends nothing before it starts; identifies a valid session at once, without sign_in_completed", async () => {
    await client.run(`vt.stores.useAuthStore.getState().setSession("tok-1", { id: "u1", email: "anna@example.se" }, 4102444800)`);
    await client.run(`vt.telemetry.captureEvent("settings_opened")`);
    await client.run(`vt.api.registerInstall()`);
    expect(await client.cloud.analytics()).toEqual([]);

    await client.run(`vt.telemetry.analyticsInit()`);
    await client.run(`(window.stopIdentity = vt.followAnalyticsIdentity(), true)`);
    await client.run(`vt.telemetry.reportError("rate_limited", "Molnet är upptaget just nu (unavailable)", { action: "analysis" })`);
    const events = await eventsUntil((e) => named(e, "app_opened").length > 0 && named(e, "error_shown").length > 0);

    for (const record of events) {
      expect(record.path.startsWith("/analytics/")).toBe(true);
      if (record.event.event?.startsWith("$")) continue;
      expect(record.event.properties).toMatchObject({ ...supers, token: key });
    }
    expect(named(events, "settings_opened")).toHaveLength(1);
    expect(named(events, "sign_in_completed")).toHaveLength(0);
    expect(named(events, "error_shown")[0]!.event.properties).toMatchObject({ surface: "desktop", code: "rate_limited", action: "analysis" });
    expect(named(events, "error_shown")[0]!.event.properties!.distinct_id).toBe("u1");
    const sent = JSON.stringify(events);
    expect(sent).not.toContain("tok-1");
    expect(sent).not.toContain("anna@example.se");
  });

  it("sign-out resets to a new anonymous id; signing in again reports the intent", async () => {
    await client.run(`vt.stores.useAuthStore.getState().clearSession()`);
    await client.run(`vt.telemetry.telemetryEvents.transcriptCopied()`);
    await client.run(`vt.signInIntent.rememberSignInIntent("free", "sign_in_button")`);
    await client.run(`vt.stores.useAuthStore.getState().setSession("tok-2", { id: "u2", email: "bo@example.se" }, 4102444800)`);
    await client.run(`vt.telemetry.telemetryEvents.cloudSyncFailed(new Error("Could not read file at /home/bo/.local/share/com.vokt.desktop/recordings/a.wav: nej"))`);
    const events = await eventsUntil((e) => named(e, "cloud_sync_failed").length > 0);

    const signOut = named(events, "sign_out")[0]!;
    const copied = named(events, "transcript_copied")[0]!;
    expect(signOut.event.properties!.distinct_id).toBe("u1");
    expect(copied.event.properties!.distinct_id).not.toBe("u1");
    expect(copied.event.properties).toMatchObject(supers);
    expect(named(events, "sign_in_completed")[0]!.event.properties).toMatchObject({ intent: "free", source: "sign_in_button", ...supers });
    const failed = named(events, "cloud_sync_failed")[0]!.event.properties!;
    expect(failed.distinct_id).toBe("u2");
    expect(failed.error_code).toBe("Could not read file at <sökväg> nej");
    const sent = JSON.stringify(events);
    for (const secret of ["tok-2", "bo@example.se", "/home/bo"]) expect(sent).not.toContain(secret);
  });

  it("reached no host but its own origin and the fake service", () => {
    expect(client.hosts.filter((u) => !u.startsWith(client.origin) && !u.startsWith(client.cloud.url))).toEqual([]);
  });
});

describe("the session's own token, echoed back by the service", () => {
  const token = "sess_7a1b2c3d4e5f6a7b8c9d0e1f";
  // How servers and libraries have echoed a token: every one reaches the service as "<nyckel>".
  const shapes = [
    `Ogiltig token: ${token}`,
    `Authorization: ${token}`,
    `token: ${token}`,
    `access_token ${token}`,
    `x-api-key: ${token}`,
    `session=${token}`,
    `Sessionen ${token} har gått ut`,
    `GET /jobs?t=${token}&x=1 svarade 401`,
  ];

  it("reaches the analytics service in no shape and no property", async () => {
    await client.run(`vt.stores.useAuthStore.getState().setSession(${JSON.stringify(token)}, { id: "u3" }, 4102444800)`);
    // As "Skapa protokoll" meets it: the service answers 500 with the token in its detail.
    await client.cloud.script({ method: "POST", path: "/api/v1/analyze", times: 1 }, {
      status: 500,
      body: { detail: `Ogiltig token: ${token}` },
    });
    const minutes = await client.run(
      `vt.api.reanalyzeTranscript("Hej.", "general", ${JSON.stringify(token)}).catch((e) => {
        vt.telemetry.telemetryEvents.analysisFailed(e, "manual");
        throw e;
      })`,
    );
    expect(minutes.ok).toBe(false);
    expect(minutes.error!.message).toContain(token);
    for (const [i, shape] of shapes.entries()) {
      await client.run(`vt.telemetry.telemetryEvents.cloudChunkError("DU", new Error(${JSON.stringify(shape)}), ${i + 1})`);
      await client.run(
        `vt.telemetry.captureEvent("live_diarize_degraded", { reason: ${JSON.stringify(shape)}, seen: [{ text: ${JSON.stringify(shape)} }] })`,
      );
      await client.run(`vt.telemetry.reportError("unauthorized", ${JSON.stringify(shape)}, { action: ${JSON.stringify(shape)} })`);
    }
    const events = await eventsUntil(
      (e) =>
        named(e, "analysis_failed").length > 0 &&
        named(e, "cloud_chunk_error").length === shapes.length &&
        named(e, "live_diarize_degraded").length === shapes.length &&
        named(e, "error_shown").filter((x) => x.event.properties!.code === "unauthorized").length === shapes.length,
    );
    expect(JSON.stringify(events)).not.toContain(token);
    expect(named(events, "analysis_failed")[0]!.event.properties).toMatchObject({
      error: expect.stringContaining("Ogiltig token: <nyckel>"),
      source: "manual",
    });
    const chunkErrors = named(events, "cloud_chunk_error").map((e) => e.event.properties!.message as string);
    for (const message of chunkErrors) expect(message).toContain("<nyckel>");
    const degraded = named(events, "live_diarize_degraded").map((e) => e.event.properties!);
    for (const properties of degraded) {
      expect(properties.reason).toContain("<nyckel>");
      expect(JSON.stringify(properties.seen)).toContain("<nyckel>");
    }
    const shown = named(events, "error_shown").filter((e) => e.event.properties!.code === "unauthorized");
    for (const e of shown) expect(e.event.properties!.action).toContain("<nyckel>");
  });
});

describe("the fake service's analytics sink", () => {
  it("keeps an event that arrives again with the same uuid once, as the service does", async () => {
    const event = (uuid: string) => ({ event: "sink_check", uuid, properties: { token: key } });
    const post = (events: unknown[]) =>
      fetch(`${client.cloud.analyticsHost}/batch/`, { method: "POST", body: JSON.stringify({ batch: events }) });
    await post([event("a-1"), event("a-2")]);
    await post([event("a-2"), event("a-3")]);
    const kept = named(await client.cloud.analytics(), "sink_check").map((e) => e.event.uuid);
    expect(kept).toEqual(["a-1", "a-2", "a-3"]);
  });
});
