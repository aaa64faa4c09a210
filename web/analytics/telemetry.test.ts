import { beforeEach, describe, expect, it, vi } from "vitest";

const sonner = vi.hoisted(() => ({ toast: { error: vi.fn() } }));
vi.mock("sonner", () => sonner);

import type { AnalyticsClient } from "./client";
import { scrubText } from "./scrub";

// Each test starts from a freshly loaded module: no client, nothing waiting.
let t: typeof import("./telemetry");
let session: typeof import("./feedbackSession");

function recorder(startsLoaded = false) {
  const log: unknown[][] = [];
  let onLoaded = () => {};
  const client: AnalyticsClient = {
    start(cb) {
      onLoaded = cb;
      if (startsLoaded) cb();
      return true;
    },
    capture: (e, p) => void log.push(["capture", e, p]),
    register: (p) => void log.push(["register", p]),
    identify: (id) => void log.push(["identify", id]),
    reset: () => void log.push(["reset"]),
  };
  return { client, log, load: () => onLoaded() };
}

const supers = { platform: "desktop", app_version: "0.12.6", build_channel: "release" };

describe("the analytics client", () => {
  beforeEach(async () => {
    vi.resetModules();
    t = await import("./telemetry");
    session = await import("./feedbackSession");
    sonner.toast.error.mockReset();
  });

  it("sends nothing before it has loaded; then super properties, app_opened and the waiting events", async () => {
    const { client, log, load } = recorder();
    t.captureEvent("settings_opened");
    t.analyticsInit(client);
    t.telemetryEvents.recordingStarted("cloud");
    const marker = vi.fn();
    t.whenAnalyticsLoaded(marker);
    expect(log).toEqual([]);
    load();
    expect(log).toEqual([
      ["register", supers],
      ["capture", "app_opened", {}],
      ["capture", "settings_opened", {}],
      ["capture", "recording_started", { mode: "cloud" }],
    ]);
    expect(marker).toHaveBeenCalledOnce();
    t.analyticsInit(recorder().client);
    load();
    expect(log.filter((e) => e[1] === "app_opened")).toHaveLength(1);
  });

  it("without a project key nothing is kept or sent", () => {
    const log: unknown[] = [];
    t.analyticsInit({
      start: () => false,
      capture: (...a) => void log.push(a),
      register: () => {},
      identify: () => {},
      reset: () => {},
    });
    t.captureEvent("sign_out");
    expect(log).toEqual([]);
  });

  it("a sign-out while the client loads: the events before it go out under the signed-in id", () => {
    const { client, log, load } = recorder();
    t.analyticsInit(client);
    t.identifyUser("42");
    t.captureEvent("settings_opened");
    t.captureEvent("sign_out");
    t.resetIdentity();
    t.captureEvent("transcript_copied");
    t.identifyUser("43");
    t.captureEvent("recording_started", { mode: "local" });
    expect(log).toEqual([["identify", "42"]]);
    load();
    expect(log).toEqual([
      ["identify", "42"],
      ["register", supers],
      ["capture", "app_opened", {}],
      ["capture", "settings_opened", {}],
      ["capture", "sign_out", {}],
      ["reset"],
      ["register", supers],
      ["capture", "transcript_copied", {}],
      ["identify", "43"],
      ["capture", "recording_started", { mode: "local" }],
    ]);
  });

  it("sign-out resets the identity and registers the super properties again", () => {
    const { client, log } = recorder(true);
    t.analyticsInit(client);
    log.length = 0;
    t.resetIdentity();
    expect(log).toEqual([["reset"], ["register", supers]]);
  });

  it("reportError strips a trailing code, marks the session and reports the caller's code", () => {
    const { client, log } = recorder(true);
    t.analyticsInit(client);
    log.length = 0;
    t.reportError("unavailable", "Tjänsten svarar inte (rate_limited)  ", { action: "analysis" }, { duration: 8000 });
    expect(sonner.toast.error).toHaveBeenCalledWith("Tjänsten svarar inte", { duration: 8000 });
    expect(log).toEqual([["capture", "error_shown", { action: "analysis", surface: "desktop", code: "unavailable" }]]);
    expect(session.hadErrorThisSession()).toBe(true);
  });

  it.each([
    ["Fel (rate_limited)", "Fel"],
    ["Fel (offline)", "Fel (offline)"],
    ["Fel (rate_limited) och mer", "Fel (rate_limited) och mer"],
    ["Fel (Rate_Limited)", "Fel (Rate_Limited)"],
    ["Fel(a_b_c)\n", "Fel"],
  ])("t.stripTrailingCode(%j) = %j", (text, shown) => expect(t.stripTrailingCode(text)).toBe(shown));

  it("error properties carry no paths or e-mail addresses", () => {
    const { client, log } = recorder(true);
    t.analyticsInit(client);
    log.length = 0;
    t.telemetryEvents.cloudSyncFailed(new Error("Could not read file at /home/anna/.local/share/x.wav: nej"));
    t.telemetryEvents.analysisFailed("Konto eva@example.se saknas", "auto_stop");
    t.telemetryEvents.cloudChunkError("DU", new Error("x".repeat(300)), 3);
    t.telemetryEvents.analysisFailed(undefined);
    t.captureEvent("speaker_renamed", { was_auto: true, source: "kim@x.se", cleared: false, is_group: false });
    t.captureEvent("live_diarize_degraded", { reason: "C:\\Users\\Anna Svensson\\AppData\\x.log: Bearer tok-1" });
    expect(log).toEqual([
      ["capture", "cloud_sync_failed", { error_code: "Could not read file at <sökväg> nej" }],
      ["capture", "analysis_failed", { error: "Konto <e-post> saknas", source: "auto_stop" }],
      ["capture", "cloud_chunk_error", { speaker: "DU", message: "x".repeat(140), attempts: 3 }],
      ["capture", "analysis_failed", { error: "unknown", source: "manual" }],
      ["capture", "speaker_renamed", { was_auto: true, source: "<e-post>", cleared: false, is_group: false }],
      ["capture", "live_diarize_degraded", { reason: "<sökväg> Bearer <nyckel>" }],
    ]);
  });

  it.each([
    [
      'Kunde inte nå servern på "https://api.vokt.se/api/v1".',
      'Kunde inte nå servern på "https://api.vokt.se/api/v1".',
    ],
    ["C:\\Users\\anna\\rec.wav saknas", "<sökväg> saknas"],
    ["~/möten/a.wav", "<sökväg>"],
    ["Upload failed: TypeError - x/y", "Upload failed: TypeError - x/y"],
    // Folders with blanks in them, on both systems, also quoted or followed by more text.
    ["C:\\Users\\Anna Svensson\\Documents\\möte.wav saknas", "<sökväg> saknas"],
    ['Kan inte öppna "C:\\Users\\Anna Svensson\\rec.wav" nu', 'Kan inte öppna "<sökväg>" nu'],
    ["/home/anna svensson/.local/share/vokt/x.wav: Permission denied", "<sökväg> Permission denied"],
    ["Fel i /home/anna svensson/Möten/möte 2.wav, försök igen", "Fel i <sökväg> försök igen"],
    ["file:///home/anna svensson/x.wav saknas", "<sökväg> saknas"],
    ["D:/Inspelningar/Anna Svensson/a.ogg", "<sökväg>"],
    // Credentials that a server echoed back.
    ["401: Authorization: Bearer tok-8f3a9c2e1d is not valid", "401: Authorization: Bearer <nyckel> is not valid"],
    ["bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbg", "bearer <nyckel>"],
    ['{"access_token":"tok-abc123","error":"expired"}', '{"access_token":"<nyckel>","error":"expired"}'],
    ["GET /api?token=tok-abc&x=1 failed", "GET <sökväg><nyckel>&x=1 failed"],
    ["https://api.vokt.se/v1?api_key=abc123 svarade 500", "https://api.vokt.se/v1?api_key=<nyckel> svarade 500"],
    ["jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbg avvisad", "jwt <nyckel> avvisad"],
    ["Basic dXNlcjpwYXNzd29yZA== avvisad", "Basic <nyckel> avvisad"],
    // Ordinary words stay.
    ["Invalid token: expired", "Invalid token: expired"],
    ["Kräver basic plan", "Kräver basic plan"],
  ])("scrubText(%j)", (text, scrubbed) => expect(scrubText(text)).toBe(scrubbed));
});
