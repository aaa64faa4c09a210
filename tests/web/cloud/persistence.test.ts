// Settings, account and live transcript across a reload of the page (the browser's own local
// storage): what a restart of the program must keep, and an account that expired meanwhile.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openClientPage, type ClientPage } from "./page.ts";

let client: ClientPage;
beforeAll(async () => {
  client = await openClientPage();
});
afterAll(async () => client?.close());

describe("after a restart", () => {
  it("keeps settings, account and the live transcript; processing starts false", async () => {
    await client.run(`(() => {
      const s = vt.stores.useSettingsStore.getState();
      s.setRecordingMode("cloud");
      s.setPauseBreakMs(2200);
      s.setMcpEnabledFor("u1");
      vt.stores.useAuthStore.getState().setSession("tok-1", { id: "u1", email: "anna@example.se" }, Date.now() / 1000 + 3600);
      const t = vt.stores.useTranscriptionStore.getState();
      t.setIsProcessing(true);
      t.addSegment({ text: "Hej på er", start_time: 0, end_time: 1.2, timestamp: 1, speaker: "DU" });
      t.addSegment({ text: "Hej!", start_time: 1.5, end_time: 2, timestamp: 2, speaker: "MÖTET" });
    })()`);
    // closing the window writes what is still waiting
    await client.reload();
    const state = await client.run(`(() => {
      const s = vt.stores.useSettingsStore.getState();
      const a = vt.stores.useAuthStore.getState();
      const t = vt.stores.useTranscriptionStore.getState();
      return { mode: s.recordingMode, pause: s.pauseBreakMs, mcp: s.mcpEnabledFor, signedIn: a.isSignedIn, token: a.getToken(),
        texts: t.segments.map((x) => x.text), processing: t.isProcessing, effective: vt.stores.useAppStore.getState().effectiveMode };
    })()`);
    expect(state.value).toEqual({
      mode: "cloud", pause: 2200, mcp: "u1", signedIn: true, token: "tok-1", texts: ["Hej på er", "Hej!"], processing: false,
      effective: "local",
    });
  });

  it("removes an account that expired while the program was closed", async () => {
    await client.run(`localStorage.setItem("vokt_auth", JSON.stringify({ token: "old", userId: "u1", email: "a@b.se", expiresAt: Date.now() / 1000 - 5, isSignedIn: true }))`);
    await client.reload();
    const state = await client.run(`({ signedIn: vt.stores.useAuthStore.getState().isSignedIn, stored: localStorage.getItem("vokt_auth") })`);
    expect(state.value).toEqual({ signedIn: false, stored: null });
  });

  it("a version-9 cloud record asks the cloud choice and is written back as version 10", async () => {
    await client.run(`localStorage.setItem("vokt-settings", JSON.stringify({ state: { recordingMode: "cloud_analysis", retentionPolicy: "keep" }, version: 9 }))`);
    await client.reload();
    const state = await client.run(`({ s: vt.stores.useSettingsStore.getState(), stored: JSON.parse(localStorage.getItem("vokt-settings")) })`);
    expect(state.value.s).toMatchObject({ recordingMode: "cloud_analysis", cloudChoicePending: true, retentionPolicy: "24h" });
    expect(state.value.stored.version).toBe(10);
    expect(state.value.stored.state.cloudChoicePending).toBe(true);
  });
});
