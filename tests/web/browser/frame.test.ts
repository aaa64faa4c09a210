// The application frame in chromium: start-up work, audio notices, the close guard, the page's
// guards and the layout.
import { afterEach, describe, expect, it } from "vitest";
import { emitNative, nativeCalls, setNativeAnswer, waitForNativeCall } from "../fake-native/index.ts";
import { startApp, toast, type StartedApp } from "./appStart.ts";

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const big = 10_737_418_241;

describe("start-up work", () => {
  it("sets up the audio engine from the settings and warns once about a full disk", async () => {
    app = await startApp({
      answers: { get_storage_usage: { value: { recordings_bytes: big, db_bytes: 1, file_count: 3 } } },
      storage: {
        "vokt-settings": JSON.stringify({ state: { inputDevice: "USB-mikrofon", vadThreshold: 0.02, silenceDuration: 900 }, version: 10 }),
      },
    });
    const { page } = app;
    await expect(waitForNativeCall(page, "init_audio_engine")).resolves.toMatchObject({ args: { device: "USB-mikrofon" } });
    await expect(waitForNativeCall(page, "update_audio_settings")).resolves.toMatchObject({
      args: { threshold: 0.02, silenceMs: 900 },
    });
    const warning = toast(page, "Dina inspelningar tar 10,0 GB på disken. Välj en gallringspolicy under Inställningar → Lagring.");
    await warning.waitFor();
    expect(await nativeCalls(page, "cleanup_audio_storage")).toEqual([]);
    await emitNative(page, "history-updated", null);
    await page.waitForTimeout(300);
    expect(await nativeCalls(page, "get_storage_usage")).toHaveLength(1);
    expect(await warning.count()).toBe(1);
  });

  it("runs the retention policy at start and after each save", async () => {
    app = await startApp({
      answers: { cleanup_audio_storage: { value: { deleted_count: 0, freed_bytes: 0, deleted_ids: [] } } },
      storage: { "vokt-settings": JSON.stringify({ state: { localAudioRetention: "days_30" }, version: 10 }) },
    });
    const { page } = app;
    await expect(waitForNativeCall(page, "cleanup_audio_storage")).resolves.toMatchObject({ args: { maxAgeDays: 30 } });
    await emitNative(page, "history-updated", null);
    await waitForNativeCall(page, "cleanup_audio_storage", 1);
    expect(await nativeCalls(page, "get_storage_usage")).toEqual([]);
  });

  it("shows the audio engine's notices and the warning banner", async () => {
    app = await startApp();
    const { page } = app;
    await page.waitForFunction(() => window.__voktFake.listenerCount("audio-warning-cleared") > 0);
    await emitNative(page, "audio-error", "enheten försvann");
    await toast(page, "Ljudfel: enheten försvann").waitFor();
    await emitNative(page, "mic-unavailable", null);
    await toast(page, "Spelar in mötesljudet utan din egen mikrofonkanal — mikrofonen används av en annan app.").waitFor();
    // Where the native side knows another cause, the notice says it.
    await emitNative(page, "mic-unavailable", "ljudsystemet svarar inte");
    await toast(page, "Spelar in mötesljudet utan din egen mikrofonkanal — ljudsystemet svarar inte.").waitFor();
    await emitNative(page, "mic-device-changed", "USB-mikrofon");
    await toast(page, "Mikrofonen är nu USB-mikrofon.").waitFor();
    await emitNative(page, "audio-warning", "Mötesljudet är tyst");
    await toast(page, "Mötesljudet är tyst").waitFor();
    const banner = page.getByRole("status").filter({ hasText: "Mötesljudet är tyst" });
    await banner.waitFor();
    await emitNative(page, "audio-warning-cleared", null);
    await banner.waitFor({ state: "detached" });
    await emitNative(page, "audio-warning", "Igen");
    const again = page.getByRole("status").filter({ hasText: "Igen" });
    await again.getByRole("button", { name: "Stäng" }).click();
    await again.waitFor({ state: "detached" });
    expect(app.errors.filter((e) => e.includes("Audio engine error:"))).toHaveLength(1);
  });
});

describe("connection", () => {
  it("going offline in the cloud mode warns and falls back to local; coming back says so", async () => {
    app = await startApp({
      storage: { "vokt-settings": JSON.stringify({ state: { recordingMode: "cloud", modeExplicitlySet: true }, version: 10 }) },
    });
    const { page, browser } = app;
    await browser.context.setOffline(true);
    await toast(page, "Ingen internetanslutning. Inspelningar kommer endast sparas lokalt.").waitFor();
    await browser.context.setOffline(false);
    await toast(page, "Anslutning återställd. Molnfunktioner är aktiverade igen.").waitFor();
  });

  it("going offline in the local mode shows nothing", async () => {
    app = await startApp();
    const { page, browser } = app;
    await browser.context.setOffline(true);
    await page.waitForFunction(() => !navigator.onLine);
    await browser.context.setOffline(false);
    await page.waitForFunction(() => navigator.onLine);
    await page.waitForTimeout(300);
    expect(await page.locator("[data-sonner-toast]").count()).toBe(0);
  });
});

describe("updates", () => {
  const download = (contentLength: number | null, chunks: number) => ({
    fn: `(args, fake) => {
      fake.emit(args.channel, { event: "Started", data: ${contentLength === null ? "{}" : `{ contentLength: ${contentLength} }`} });
      for (let i = 0; i < ${chunks}; i++) fake.emit(args.channel, { event: "Progress", data: { chunkLength: 1048576 } });
      fake.emit(args.channel, { event: "Finished" });
      return new Promise(() => {});
    }`,
  });

  it.each([
    [4 * 1048576, 4, "Laddar ner uppdatering… 100 %", "4 av 4 MB"],
    [null, 12, "Laddar ner uppdatering…", "10 MB nedladdat"],
  ])("offers a new version and follows its download (content length %s)", async (length, chunks, title, description) => {
    app = await startApp({
      answers: {
        "plugin:updater|check": { value: { version: "0.13.0", currentVersion: "0.12.6" } },
        session_busy: { value: false },
        "plugin:updater|download_and_install": download(length, chunks),
      },
    });
    const { page } = app;
    const offer = toast(page, "Ny version av Vokt tillgänglig");
    await offer.getByText("v0.13.0 är klar att installera").waitFor();
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { toastTexts: string[] }).toastTexts = seen;
      new MutationObserver(() => {
        for (const t of document.querySelectorAll("[data-sonner-toast]")) {
          const text = `${t.querySelector("[data-title]")?.textContent} | ${t.querySelector("[data-description]")?.textContent}`;
          if (seen.at(-1) !== text) seen.push(text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await offer.getByRole("button", { name: "Uppdatera nu" }).click();
    await toast(page, "Installerar uppdateringen").getByText("Vokt stängs och startas om automatiskt om en stund.").waitFor();
    expect(await page.locator("[data-sonner-toast]").count()).toBe(1);
    const call = await waitForNativeCall(page, "plugin:updater|download_and_install");
    expect(call.args).toMatchObject({ version: "0.13.0" });
    // the progress steps were shown in the same toast before it turned to installing
    const texts = await page.evaluate(() => (window as unknown as { toastTexts: string[] }).toastTexts);
    expect(texts).toContain("Laddar ner uppdatering… | v0.13.0 — förbereder nedladdning");
    expect(texts).toContain(`${title} | ${description}`);
  });

  it("refuses to install while the native side still writes a recording", async () => {
    app = await startApp({
      answers: {
        "plugin:updater|check": { value: { version: "0.13.0", currentVersion: "0.12.6" } },
        session_busy: { value: true },
      },
    });
    const { page } = app;
    await toast(page, "Ny version av Vokt tillgänglig").getByRole("button", { name: "Uppdatera nu" }).click();
    const refusal = toast(page, "Vänta tills inspelningen sparats");
    await refusal.getByText("Uppdateringen startar om Vokt och skulle avbryta inspelningen eller transkriberingen.").waitFor();
    expect(await nativeCalls(page, "plugin:updater|download_and_install")).toEqual([]);
    await setNativeAnswer(page, "session_busy", { value: false });
    await setNativeAnswer(page, "plugin:updater|download_and_install", { value: null });
    await refusal.getByRole("button", { name: "Uppdatera nu" }).click();
    await waitForNativeCall(page, "plugin:process|restart");
  });

  it("reports a failed download with a retry", async () => {
    app = await startApp({
      answers: {
        "plugin:updater|check": { value: { version: "0.13.0", currentVersion: "0.12.6" } },
        session_busy: { value: false },
        "plugin:updater|download_and_install": { error: "NETWORK: Nätverket föll bort" },
      },
    });
    const { page } = app;
    await toast(page, "Ny version av Vokt tillgänglig").getByRole("button", { name: "Uppdatera nu" }).click();
    const failed = toast(page, "Uppdateringen misslyckades");
    await failed.getByText("Nätverket föll bort. Kontrollera din uppkoppling och försök igen.").waitFor();
    await failed.getByRole("button", { name: "Försök igen" }).click();
    await waitForNativeCall(page, "plugin:updater|download_and_install", 1);
  });
});

describe("window guards", () => {
  it("closes at once when idle, asks while the native side is busy, and Fortsätt keeps the window", async () => {
    app = await startApp({ answers: { session_busy: { value: false } } });
    const { page } = app;
    await page.waitForFunction(() => window.__voktFake.listenerCount("window-close-requested") > 0);
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:window|destroy");
    expect(await nativeCalls(page, "plugin:dialog|message")).toEqual([]);

    await setNativeAnswer(page, "session_busy", { value: true });
    await setNativeAnswer(page, "plugin:dialog|message", { value: false });
    await emitNative(page, "window-close-requested", null);
    const question = await waitForNativeCall(page, "plugin:dialog|message");
    expect(question.args).toMatchObject({
      title: "Inspelningen är inte färdigsparad",
      message:
        "En inspelning pågår eller transkriberas fortfarande. Stänger du nu kan slutet av texten saknas. Ljudet sparas och visas i Inspelningar nästa gång du öppnar Vokt.",
      kind: "warning",
      okLabel: "Stäng ändå",
      cancelLabel: "Fortsätt",
    });
    await page.waitForTimeout(200);
    expect(await nativeCalls(page, "plugin:window|destroy")).toHaveLength(1);

    await setNativeAnswer(page, "plugin:dialog|message", { value: true });
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:window|destroy", 1);

    // a failing busy test counts as busy, a failing question lets the window close
    await setNativeAnswer(page, "session_busy", { error: "okänt" });
    await setNativeAnswer(page, "plugin:dialog|message", { error: "ingen dialog" });
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:window|destroy", 2);
    expect(await nativeCalls(page, "plugin:dialog|message")).toHaveLength(3);
  });

  it("swallows the reload keys and keeps the web view's menu for text only", async () => {
    app = await startApp();
    const { page } = app;
    await page.evaluate(() => {
      (window as unknown as { marker: number }).marker = 1;
      (window as unknown as { keys: string[] }).keys = [];
      document.addEventListener("keydown", (e) => (window as unknown as { keys: string[] }).keys.push(e.key));
    });
    await page.keyboard.press("F5");
    await page.keyboard.press("Control+r");
    await page.keyboard.press("Control+Shift+R");
    await page.keyboard.press("a");
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    const keys = await page.evaluate(() => (window as unknown as { keys: string[] }).keys);
    expect(keys.filter((key) => key !== "Control" && key !== "Shift")).toEqual(["a"]);

    const menuBlocked = (selector: string, select = false) =>
      page.evaluate(
        ([sel, withSelection]) => {
          const target = document.querySelector(sel as string)!;
          if (withSelection) {
            const range = document.createRange();
            range.selectNodeContents(target);
            getSelection()!.removeAllRanges();
            getSelection()!.addRange(range);
          } else getSelection()!.removeAllRanges();
          const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
          target.dispatchEvent(event);
          return event.defaultPrevented;
        },
        [selector, select] as const,
      );
    await page.evaluate(() => {
      const input = document.createElement("input");
      input.id = "probe-input";
      const editable = document.createElement("div");
      editable.id = "probe-editable";
      editable.setAttribute("contenteditable", "");
      editable.textContent = "redigerbar";
      document.body.append(input, editable);
    });
    expect(await menuBlocked("#app-sidebar")).toBe(true);
    expect(await menuBlocked("#probe-input")).toBe(false);
    expect(await menuBlocked("#probe-editable")).toBe(false);
    expect(await menuBlocked("h1", true)).toBe(false);
  });
});

describe("layout", () => {
  it("folds and widens the sidebar, and keeps the layout across a restart", async () => {
    app = await startApp();
    const { page } = app;
    const sidebar = page.locator("#app-sidebar");
    expect(await sidebar.getAttribute("data-state")).toBe("expanded");
    const edge = page.getByRole("separator", { name: "Menyns bredd" });
    expect(await edge.getAttribute("aria-valuetext")).toBe("Menyn 256 pixlar bred");
    await edge.focus();
    await page.keyboard.press("End");
    expect(await edge.getAttribute("aria-valuetext")).toBe("Menyn 360 pixlar bred");
    await page.keyboard.press("ArrowLeft");
    expect(await edge.getAttribute("aria-valuenow")).toBe("328");

    // dragging the edge far left gives the narrowest sidebar, a double click the default
    await page.waitForFunction(() => document.getElementById("app-sidebar")!.getBoundingClientRect().width === 328);
    const box = (await edge.boundingBox())!;
    await page.mouse.move(box.x + 4, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(100, box.y + 200, { steps: 4 });
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("vokt_panel_layout")))!).sidebarWidth).toBe(328);
    await page.mouse.up();
    expect(await edge.getAttribute("aria-valuenow")).toBe("180");
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("vokt_panel_layout")))!).sidebarWidth).toBe(180);
    await edge.dblclick();
    expect(await edge.getAttribute("aria-valuenow")).toBe("256");

    await page.getByRole("button", { name: "Fäll ihop menyn" }).click();
    expect(await sidebar.getAttribute("data-state")).toBe("collapsed");
    await page.waitForFunction(() => document.getElementById("app-sidebar")!.getBoundingClientRect().width === 56);
    await page.getByRole("button", { name: "Inställningar" }).click();
    await page.getByRole("heading", { name: "Inställningar" }).waitFor();
    expect(await page.getByRole("button", { name: "Inställningar", exact: true }).getAttribute("aria-current")).toBe("page");

    await page.reload();
    await sidebar.waitFor();
    expect(await sidebar.getAttribute("data-state")).toBe("collapsed");
    await page.getByRole("button", { name: "Fäll ut menyn" }).click();
    await page.getByRole("heading", { name: "Hem" }).waitFor();
    expect(await page.getByRole("separator", { name: "Menyns bredd" }).getAttribute("aria-valuenow")).toBe("256");
  });
});

describe("notices", () => {
  it("a notice that stays lies beside the ones that expire, none hidden behind another", async () => {
    app = await startApp({
      answers: {
        "plugin:updater|check": { value: { version: "0.13.0", currentVersion: "0.12.6" } },
        get_storage_usage: { value: { recordings_bytes: big, db_bytes: 1, file_count: 3 } },
      },
    });
    const { page } = app;
    const offer = toast(page, "Ny version av Vokt tillgänglig");
    const storage = toast(page, "Dina inspelningar tar 10,0 GB på disken.");
    await offer.waitFor();
    await storage.waitFor();
    await page.waitForFunction(() => window.__voktFake.listenerCount("audio-error") > 0);
    await emitNative(page, "audio-error", "enheten försvann");
    const error = toast(page, "Ljudfel: enheten försvann");
    await error.waitFor();
    const notices = [offer, storage, error];
    for (const notice of notices) {
      expect(await notice.getAttribute("data-expanded")).toBe("true");
      expect(await notice.getAttribute("data-visible")).toBe("true");
    }
    // once the toasts have moved into place, no two of them overlap
    const overlapping = async () => {
      const boxes = await Promise.all(notices.map(async (n) => (await n.boundingBox())!));
      return boxes.some((a, i) => boxes.some((b, j) => i < j && a.y < b.y + b.height && b.y < a.y + a.height));
    };
    await expect.poll(overlapping, { timeout: 10_000 }).toBe(false);
  });
});

describe("keyboard focus", () => {
  it("Escape in the account menu gives the focus back to the account button", async () => {
    app = await startApp();
    const { page } = app;
    const trigger = page.getByRole("button", { name: "Logga in", exact: true });
    await trigger.focus();
    await page.keyboard.press("Enter");
    const item = page.getByRole("menuitem");
    await item.waitFor();
    await page.keyboard.press("Tab");
    expect(await item.evaluate((element) => element === document.activeElement)).toBe(true);
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    expect(await trigger.evaluate((element) => element === document.activeElement)).toBe(true);
  });

  it("the title bar's buttons show the same focus ring as the page's buttons", async () => {
    app = await startApp();
    const { page } = app;
    const brand = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--color-brand)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    });
    const focusedRing = () =>
      page.evaluate(() => {
        const element = document.activeElement as HTMLElement;
        const style = getComputedStyle(element);
        return { name: element.getAttribute("aria-label"), outline: style.outlineStyle, shadow: style.boxShadow };
      });
    // the first Tab of the page reaches the title bar
    // (from the top of the document: a click would move the starting point of Tab to where it
    // landed)
    await page.evaluate(() => {
      (document.activeElement as HTMLElement | null)?.blur();
      document.body.tabIndex = -1;
      document.body.focus();
      document.body.removeAttribute("tabindex");
    });
    await page.keyboard.press("Tab");
    const titleBar = await focusedRing();
    expect(titleBar.name).toBe("Minimera");
    let page_ = await focusedRing();
    for (let i = 0; i < 10 && page_.name !== "Fäll ihop menyn"; i++) {
      await page.keyboard.press("Tab");
      page_ = await focusedRing();
    }
    expect(page_.name).toBe("Fäll ihop menyn");
    const ring = new RegExp(`${brand.replace(/[()]/g, "\\$&")} 0px 0px 0px \\dpx`);
    for (const focused of [titleBar, page_]) {
      expect(focused.outline).toBe("none");
      expect(focused.shadow).toMatch(ring);
    }
  });
});
