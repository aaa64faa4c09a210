// Sign-in through the system browser, the account menu and the cloud choice of a former cloud user.
import { afterEach, describe, expect, it } from "vitest";
import { nativeCalls, waitForNativeCall } from "../fake-native/index.ts";
import { startApp, toast, type StartedApp } from "./appStart.ts";

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const expiresAt = Math.floor(Date.now() / 1000) + 3600;
const session = { token: "tok-1", user: { id: 42, email: "anna.berg@example.se" }, expires_at: expiresAt };

describe("account menu", () => {
  it("signs in through the browser and out again", async () => {
    app = await startApp({
      cloud: {
        "/auth/desktop-poll": [{ status: 202, json: {} }, { status: 404, json: {} }, { status: 200, json: session }],
        "/auth/desktop-refresh": { status: 200, json: { ...session, token: "tok-2" } },
      },
    });
    const { page, cloud } = app;
    const button = page.getByRole("button", { name: "Logga in", exact: true });
    await button.click();
    const item = page.getByRole("menuitem");
    expect(await item.getAttribute("title")).toBe("Logga in eller skapa ett gratiskonto");
    await item.getByText("Gratiskonto för AI-protokoll").waitFor();
    await item.click();
    const open = await waitForNativeCall(page, "plugin:shell|open");
    const nonce = new URL(open.args.path as string).searchParams.get("nonce");
    expect(open.args.path).toBe(`https://vokt.se/desktop-auth?nonce=${nonce}`);
    await page.getByRole("button", { name: "Väntar på inloggningen" }).click();
    await page.getByRole("menuitem", { name: /Väntar på inloggningen\.\.\./ }).waitFor();
    expect(await page.getByRole("menuitem").getAttribute("title")).toBe("Öppna inloggningen igen");
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });

    const signedIn = page.getByRole("button", { name: "anna.berg@example.se" });
    await signedIn.waitFor({ timeout: 20_000 });
    expect(await signedIn.innerText()).toBe("AN");
    const polls = cloud.requestsTo("/auth/desktop-poll");
    expect(polls.map((p) => p.query)).toEqual(polls.map(() => `?nonce=${nonce}`));
    expect(polls.every((p) => p.headers.authorization === undefined)).toBe(true);
    const refresh = await cloud.waitForRequest("/auth/desktop-refresh");
    expect(refresh).toMatchObject({ method: "POST" });
    expect(refresh.headers.authorization).toBe("Bearer tok-1");
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("vokt_auth") ?? "{}").token === "tok-2");
    expect(await nativeCalls(page, "plugin:shell|open")).toHaveLength(1);

    await signedIn.click();
    await page.getByRole("menu").getByText("anna.berg@example.se").waitFor();
    await page.getByRole("menuitem", { name: "Logga ut" }).click();
    await page.getByRole("button", { name: "Logga in", exact: true }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("vokt_auth"))).toBeNull();
  });

  it("a refresh answered 401 signs out with a notice", async () => {
    app = await startApp({
      cloud: { "/auth/desktop-refresh": { status: 401, json: { detail: "okänd" } } },
      storage: {
        vokt_auth: JSON.stringify({ token: "tok-1", userId: "42", email: "anna.berg@example.se", expiresAt, isSignedIn: true }),
      },
    });
    const { page } = app;
    await page.locator("[data-sonner-toast]").filter({ hasText: "Ditt konto hittades inte. Du har loggats ut." }).waitFor();
    await page.getByRole("button", { name: "Logga in", exact: true }).waitFor();
  });
});

describe("sign-in edges", () => {
  it("without a browser shows the sign-in address to copy, and waits for it to be used elsewhere", async () => {
    let signedInElsewhere = false;
    app = await startApp({
      answers: { "plugin:shell|open": { error: "Ingen webbläsare hittades" } },
      cloud: {
        "/auth/desktop-poll": {
          respond: () =>
            signedInElsewhere
              ? { status: 200, json: { token: "tok-9", user: { id: 9, email: "bo@example.se" }, expires_at: expiresAt } }
              : { status: 202, json: {} },
        },
      },
    });
    const { page, cloud } = app;
    await page.getByRole("button", { name: "Logga in", exact: true }).click();
    await page.getByRole("menuitem").click();
    const notice = toast(page, "Webbläsaren kunde inte öppnas. Öppna den här adressen i en webbläsare för att logga in:");
    await notice.waitFor();
    const address = (await notice.locator("[data-description]").textContent()) ?? "";
    expect(address).toMatch(/^https:\/\/[^ ]+\/desktop-auth\?nonce=[0-9a-f-]{36}$/);
    await notice.getByRole("button", { name: "Kopiera adressen" }).click();
    expect((await waitForNativeCall(page, "plugin:clipboard-manager|write_text")).args).toEqual({ text: address });
    await toast(page, "Adressen är kopierad.").waitFor();

    // The attempt goes on: the menu shows the address too, and the service is asked for its nonce.
    await page.getByRole("button", { name: "Väntar på inloggningen" }).click();
    expect(await page.getByTestId("sign-in-address").textContent()).toContain(address);
    const poll = await cloud.waitForRequest("/auth/desktop-poll");
    expect(poll.query).toContain(address.split("nonce=")[1]);
    signedInElsewhere = true;
    await page.getByRole("button", { name: "bo@example.se" }).waitFor();
  });

  it("shows a session that runs out as signed out, without a failed request", async () => {
    const soon = Math.floor(Date.now() / 1000) + 15;
    app = await startApp({
      cloud: { "/auth/desktop-refresh": { status: 500, json: {} } },
      storage: {
        vokt_auth: JSON.stringify({ token: "tok-1", userId: "42", email: "anna.berg@example.se", expiresAt: soon, isSignedIn: true }),
      },
    });
    const { page, cloud } = app;
    await page.getByRole("button", { name: "anna.berg@example.se" }).waitFor();
    const before = cloud.requestsTo("/auth/desktop-refresh").length;
    await page.getByRole("button", { name: "Logga in", exact: true }).waitFor({ timeout: 60_000 });
    expect(await page.evaluate(() => localStorage.getItem("vokt_auth"))).toBeNull();
    expect(cloud.requestsTo("/auth/desktop-refresh")).toHaveLength(before);
  });
});

describe("cloud choice", () => {
  it("waits for sign-in, then asks once", async () => {
    app = await startApp({
      cloud: {
        "/auth/desktop-poll": { status: 200, json: session },
        "/auth/desktop-refresh": { status: 200, json: session },
      },
      storage: { "vokt-settings": JSON.stringify({ state: { recordingMode: "cloud" }, version: 9 }) },
    });
    const { page } = app;
    const dialog = page.getByRole("dialog", { name: "Välj transkribering" });
    await page.waitForTimeout(500);
    expect(await dialog.count()).toBe(0);
    await page.getByRole("button", { name: "Logga in", exact: true }).click();
    await page.getByRole("menuitem").click();
    await dialog.waitFor({ timeout: 20_000 });
    await dialog.getByText("Högre precision. Ljudet bearbetas i Norden, inom EU.").waitFor();
    await dialog.getByRole("button", { name: /Lokal modell/ }).click();
    await dialog.waitFor({ state: "detached" });
    const settings = JSON.parse((await page.evaluate(() => localStorage.getItem("vokt-settings")))!);
    expect(settings.state).toMatchObject({ cloudChoicePending: false, recordingMode: "local" });
  });
});
