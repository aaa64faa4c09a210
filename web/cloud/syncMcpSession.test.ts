import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import { MemoryStorage } from "../stores/memoryStorage.testutil";

let bridge: FakeBridge;
beforeEach(() => {
  vi.resetModules();
  vi.stubGlobal("localStorage", new MemoryStorage());
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
});

async function load() {
  const sync = await import("./syncMcpSession");
  const { useAuthStore } = await import("../stores/useAuthStore");
  const { useSettingsStore } = await import("../stores/useSettingsStore");
  const { useMcpSessionStore } = await import("./mcpSessionStore");
  return { ...sync, useAuthStore, useSettingsStore, useMcpSessionStore };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => bridge.calls.map((c) => c.command).filter((c) => c.startsWith("mcp_"));
const later = Math.floor(Date.now() / 1000) + 3600;

describe("the session file follows sign-in and the access setting", () => {
  it("clears once at a signed-out start, writes when switched on, removes on switching off and signing out", async () => {
    const m = await load();
    const stop = m.syncMcpSession();
    await settle();
    expect(commands()).toEqual(["mcp_clear_session"]);
    m.useAuthStore.getState().setSession("tok", { id: "u1" }, later);
    await settle();
    expect(commands()).toEqual(["mcp_clear_session"]);
    m.useSettingsStore.getState().setMcpEnabledFor("u1");
    await settle();
    const written = JSON.parse(String(bridge.callsOf("mcp_write_session")[0]?.session));
    expect(written).toMatchObject({ user_id: "u1", token: "tok", plan: "pro", exp: later });
    m.useSettingsStore.getState().setCloudSync(true);
    m.useAuthStore.getState().setSession("tok", { id: "u1" }, later);
    await settle();
    expect(commands()).toEqual(["mcp_clear_session", "mcp_write_session"]);
    m.useAuthStore.getState().clearSession();
    await settle();
    expect(commands()).toEqual(["mcp_clear_session", "mcp_write_session", "mcp_clear_session"]);
    m.useAuthStore.getState().setSession("tok", { id: "u1" }, later);
    await settle();
    expect(commands().at(-1)).toBe("mcp_write_session");
    stop();
  });

  it("another user sees access off; a failed write shows, and the same state is tried again", async () => {
    const m = await load();
    m.useSettingsStore.getState().setMcpEnabledFor("u1");
    m.useAuthStore.getState().setSession("tok", { id: "u2" }, later);
    bridge.fail("mcp_write_session", "disk full");
    const stop = m.syncMcpSession();
    await settle();
    expect(commands()).toEqual(["mcp_clear_session"]);
    m.useSettingsStore.getState().setMcpEnabledFor("u2");
    await settle();
    expect(m.useMcpSessionStore.getState().error).toBe("disk full");
    bridge.answer("mcp_write_session", null);
    m.useAuthStore.getState().setSession("tok", { id: "u2" }, later);
    await settle();
    expect(commands()).toEqual(["mcp_clear_session", "mcp_write_session", "mcp_write_session"]);
    expect(m.useMcpSessionStore.getState().error).toBeNull();
    stop();
  });
});
