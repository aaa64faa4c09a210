// Assistant access in the settings: the section's states, the session file kept in step, and
// the lines to copy; and the info tips of the settings rows.
import { afterEach, describe, expect, it } from "vitest";
import {
  heldNativeCalls,
  nativeCalls,
  releaseNative,
  waitForHeldCalls,
  waitForNativeCall,
} from "../fake-native/index.ts";
import { startApp, toast, type StartedApp, type StartOptions } from "./appStart.ts";

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const expiresAt = Math.floor(Date.now() / 1000) + 3600;
const auth = JSON.stringify({ token: "tok-1", userId: "42", email: "anna@example.se", expiresAt, isSignedIn: true });
const settingsWith = (state: Record<string, unknown>) => JSON.stringify({ state, version: 10 });
const mcpOn = { "/system/config": { status: 200, json: { mcp_available: true } } };

async function openSettings(options: StartOptions) {
  app = await startApp({ storage: {}, ...options });
  await app.page.getByRole("button", { name: "Inställningar" }).click();
  await app.page.getByRole("heading", { name: "Inställningar" }).waitFor();
  return app;
}

const mcpCommands = async (page: StartedApp["page"]) =>
  (await nativeCalls(page)).map((c) => c.command).filter((c) => c.startsWith("mcp_write") || c.startsWith("mcp_clear"));

describe("assistant access", () => {
  it("is hidden without the remote flag while the session file is still kept in step", async () => {
    const { page } = await openSettings({
      storage: { vokt_auth: auth, "vokt-settings": settingsWith({ mcpEnabledFor: "42" }) },
    });
    const write = await waitForNativeCall(page, "mcp_write_session");
    expect(JSON.parse(String(write.args.session))).toMatchObject({
      user_id: "42",
      token: "tok-1",
      exp: expiresAt,
      plan: "pro",
    });
    await page.getByRole("button", { name: "Återställ till standardvärden" }).waitFor();
    expect(await page.getByText("AI-assistent (MCP)").count()).toBe(0);
  });

  it("signed out offers sign-in and waits for it", async () => {
    const { page } = await openSettings({ cloud: { ...mcpOn, "/auth/desktop-poll": { hang: true } } });
    await page.getByText("Kräver ett konto.").waitFor();
    expect(await mcpCommands(page)).toEqual(["mcp_clear_session"]);
    await page.getByRole("button", { name: "Logga in eller skapa gratiskonto" }).click();
    const open = await waitForNativeCall(page, "plugin:shell|open");
    expect(String(open.args.path)).toContain("/desktop-auth?nonce=");
    const waiting = page.getByRole("button", { name: "Väntar på inloggningen..." });
    await waiting.waitFor();
    expect(await waiting.isDisabled()).toBe(true);
  });

  it("switches on and off, shows the path's lines once known, copies them, and shows a failed write", async () => {
    const { page } = await openSettings({
      cloud: mcpOn,
      storage: { vokt_auth: auth },
      answers: {
        mcp_server_command: { hold: true },
        mcp_write_session: { sequence: [{ error: "Permission denied" }, { value: null }] },
        "plugin:clipboard-manager|write_text": { sequence: [{ value: null }, { error: "no clipboard" }] },
      },
    });
    const access = page.getByRole("group", { name: "Låt min AI-assistent läsa mina möten" });
    const off = access.getByRole("button", { name: "Av" });
    const on = access.getByRole("button", { name: "På" });
    await off.waitFor();
    expect(await off.getAttribute("aria-pressed")).toBe("true");
    await on.click();
    expect(await on.getAttribute("aria-pressed")).toBe("true");
    await page.getByText("Vokt kunde inte spara MCP-inställningen", { exact: false }).waitFor();
    await page.getByText("Hämtar sökvägen till Vokt...").waitFor();
    await waitForHeldCalls(page, "mcp_server_command");
    await releaseNative(page, "mcp_server_command", { value: "/opt/Vokt's $(x)/vokt" });
    await page.getByText("Claude Code (terminal)").waitFor();
    const quoted = `'/opt/Vokt'\\''s $(x)/vokt'`;
    await page.getByText(`claude mcp add --transport stdio vokt -- ${quoted} --mcp`).waitFor();
    await page.getByText(`codex mcp add vokt -- ${quoted} --mcp`).waitFor();
    expect(await page.locator("pre").first().textContent()).toBe(
      JSON.stringify({ mcpServers: { vokt: { command: "/opt/Vokt's $(x)/vokt", args: ["--mcp"] } } }, null, 2),
    );
    expect(await heldNativeCalls(page, "mcp_server_command")).toEqual([]);

    const copy = page.getByRole("button", { name: "Kopiera" });
    await copy.nth(1).click();
    await toast(page, "Kopierat").waitFor();
    const copied = (await nativeCalls(page, "plugin:clipboard-manager|write_text"))[0];
    expect(copied?.args.text).toBe(`claude mcp add --transport stdio vokt -- ${quoted} --mcp`);
    await page.context().grantPermissions([]);
    await page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("nej")) } });
    });
    await copy.nth(2).click();
    await toast(page, "Kunde inte kopiera. Markera texten och kopiera den själv.").waitFor();

    // The failed write left the file as it was (absent), so switching off costs no command;
    // switching on again tries the write again.
    await off.click();
    expect(await page.getByText("Claude Code (terminal)").count()).toBe(0);
    await on.click();
    await expect.poll(() => mcpCommands(page)).toEqual(["mcp_clear_session", "mcp_write_session", "mcp_write_session"]);
    await page.getByText("Claude Code (terminal)").waitFor();
    expect(await page.getByText("Vokt kunde inte spara MCP-inställningen", { exact: false }).count()).toBe(0);
    await off.click();
    await expect.poll(async () => (await mcpCommands(page)).at(-1)).toBe("mcp_clear_session");
  });
});

describe("info tips", () => {
  it("open on hover after a short delay or on click, and close on Escape, a press outside and focus loss", async () => {
    const { page } = await openSettings({});
    const tipButton = page.getByRole("button", { name: "Mer information" }).first();
    const tip = page.getByRole("tooltip");
    await tipButton.hover();
    await tip.waitFor();
    expect(await tipButton.getAttribute("aria-expanded")).toBe("true");
    expect(await tipButton.getAttribute("aria-describedby")).toBe(await tip.getAttribute("id"));
    expect(await tip.textContent()).toMatch(/^Väljer du fel enhet blir din egen kanal tyst/);
    await page.mouse.move(0, 0);
    await tip.waitFor({ state: "detached" });
    expect(await tipButton.getAttribute("aria-describedby")).toBeNull();

    await tipButton.click();
    await tip.waitFor();
    await page.keyboard.press("Escape");
    await tip.waitFor({ state: "detached" });
    await tipButton.click();
    await tip.waitFor();
    await page.mouse.move(0, 0);
    await tip.waitFor({ state: "detached" });
    await tipButton.focus();
    await page.keyboard.press("Enter");
    await tip.waitFor();
    await page.keyboard.press("Tab");
    await tip.waitFor({ state: "detached" });
    expect(await tipButton.getAttribute("aria-expanded")).toBe("false");
  });
});
