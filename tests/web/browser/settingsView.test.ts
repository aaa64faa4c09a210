// The settings view against the fake native side: every control writes its key (and, where the
// native side needs it, its command), the microphone test, the clean-up policy and the reset.
import { afterEach, describe, expect, it } from "vitest";
import { emitNative, nativeCalls, waitForNativeCall } from "../fake-native/index.ts";
import { startApp, toast, type StartedApp, type StartOptions } from "./appStart.ts";

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const devices = [
  { name: "USB-mikrofon", is_default: false },
  { name: "Inbyggd mikrofon", is_default: true },
];

async function openSettings(options: StartOptions = {}) {
  app = await startApp({
    storage: {},
    ...options,
    answers: {
      get_audio_devices: { value: devices },
      get_storage_usage: { value: { recordings_bytes: 3 * 1024 ** 3, db_bytes: 5 * 1024 ** 2, file_count: 12 } },
      ...options.answers,
    },
  });
  await app.page.getByRole("button", { name: "Inställningar" }).click();
  await app.page.getByRole("heading", { name: "Inställningar" }).waitFor();
  return app;
}

function stored(page: StartedApp["page"]) {
  return page.evaluate(() => JSON.parse(localStorage.getItem("vokt-settings") ?? "{}").state ?? {});
}

const group = (page: StartedApp["page"], name: string) => page.getByRole("group", { name, exact: true });

describe("the settings view", () => {
  it("every choice writes its key", async () => {
    const { page } = await openSettings({
      cloud: { "/system/config": { status: 200, json: { diarize_enabled: true } } },
    });
    const cases: [string, string, string, unknown][] = [
      ["Talare i livetranskriptionen", "Sammanhängande", "cloudDiarizationMode", "merged"],
      ["Talare i din mikrofon", "Flera talare", "micIsSingleSpeaker", false],
      ["Talarseparering efter möte", "Manuellt", "autoDiarize", false],
      ["Analys efter möte", "Manuellt", "autoAnalyze", false],
      ["Föreslå talarnamn när protokoll skapas", "Av", "nameSpeakersWithProtocol", false],
      ["Inspelningsspråk", "Norska", "transcriptionLanguage", "no"],
      ["Synk till ditt konto", "På — synka", "cloudSync", true],
      ["Ljudfiler i molnet", "Radera efter analys", "retentionPolicy", "immediate_delete"],
    ];
    for (const [name, button, key, value] of cases) {
      const choice = group(page, name).getByRole("button", { name: button });
      await choice.click();
      expect(await choice.getAttribute("aria-pressed")).toBe("true");
      await expect.poll(async () => (await stored(page))[key], { message: key }).toEqual(value);
    }
    await page.getByRole("button", { name: /^Moln/ }).first().click();
    await expect.poll(async () => (await stored(page)).recordingMode).toBe("cloud");
    expect(await stored(page)).toMatchObject({
      autoTranscribeCloud: true,
      autoAnalyzeCloud: false,
      modeExplicitlySet: true,
    });
    expect(await page.getByText("Språket du talar. Gäller transkribering i molnet.").count()).toBe(1);
    await page.getByRole("button", { name: /^Lokal Ljudet/ }).click();
    await page.getByText("Gäller molnläge. På datorn transkriberas alltid svenska.").waitFor();
    expect(await group(page, "Inspelningsspråk").getByText("Endast moln").count()).toBe(2);
    expect(await page.getByText("Vokt v0.12.6").count()).toBe(1);
  });

  it("rows behind the remote flags stay hidden while the flags are off", async () => {
    const { page } = await openSettings();
    await group(page, "Analys efter möte").waitFor();
    expect(await group(page, "Talare i din mikrofon").count()).toBe(0);
    expect(await group(page, "Talarseparering efter möte").count()).toBe(0);
  });

  it("lists the microphones, rebinds on a choice, and shows the level against the threshold", async () => {
    const { page } = await openSettings();
    await waitForNativeCall(page, "start_mic_preview");
    const list = page.getByRole("combobox", { name: "Mikrofon" });
    await list.locator("option", { hasText: "Inbyggd mikrofon (Standard)" }).waitFor({ state: "attached" });
    expect(await list.locator("option").allTextContents()).toEqual([
      "Standardenhet (system)",
      "USB-mikrofon",
      "Inbyggd mikrofon (Standard)",
    ]);
    const engine = async () => (await nativeCalls(page, "init_audio_engine")).map((c) => c.args.device);
    await list.selectOption("USB-mikrofon");
    await expect.poll(async () => (await engine()).at(-1)).toBe("USB-mikrofon");
    await expect.poll(async () => (await stored(page)).inputDevice).toBe("USB-mikrofon");
    await list.selectOption("");
    await expect.poll(async () => (await engine()).slice(-2)).toEqual(["USB-mikrofon", null]);
    await expect.poll(async () => (await stored(page)).inputDevice).toBeNull();

    await emitNative(page, "audio-amplitude", { mic: 0.05, system: 0 });
    await page.getByText("Nivå: 5.0%").waitFor();
    expect(await page.getByTestId("mic-meter-fill").evaluate((el: HTMLElement) => el.style.width)).toBe("25%");
    expect(await page.getByTestId("mic-meter-threshold").evaluate((el: HTMLElement) => el.style.left)).toBe("4%");
    await emitNative(page, "audio-amplitude", { mic: 0.3, system: 0 });
    await page.getByText("Nivå: 30.0%").waitFor();
    expect(await page.getByTestId("mic-meter-fill").evaluate((el: HTMLElement) => el.style.width)).toBe("100%");

    await page.getByRole("button", { name: "Hem" }).click();
    await waitForNativeCall(page, "stop_mic_preview");
  });

  it("presets, the sliders' ranges, and the detection settings sent 200 ms after the last change", async () => {
    const { page } = await openSettings({ beforeGoto: (context) => context.clock.install() });
    const presets = group(page, "Mikrofonkänslighet");
    expect(await presets.getByRole("button", { name: "Normal" }).getAttribute("aria-pressed")).toBe("true");
    await page.clock.pauseAt(Date.now() + 5_000);
    const quiet = async () =>
      (await nativeCalls(page, "update_audio_settings")).filter((c) => c.args.threshold === 0.005).map((c) => c.args);
    await presets.getByRole("button", { name: "Tyst rum" }).click();
    await page.clock.runFor(150);
    expect(await quiet()).toEqual([]);
    await page.clock.runFor(60);
    await expect.poll(quiet).toEqual([{ threshold: 0.005, silenceMs: 1000 }]);
    expect(await presets.getByRole("button", { name: "Tyst rum" }).getAttribute("aria-pressed")).toBe("true");

    await page.getByRole("button", { name: "Avancerade inställningar" }).click();
    const threshold = page.getByRole("slider", { name: "Känslighet (tröskel)" });
    const silence = page.getByRole("slider", { name: "Paustolerans" });
    const pause = page.getByRole("slider", { name: "Styckesbryt vid paus" });
    const range = (slider: typeof threshold) =>
      slider.evaluate((el: HTMLInputElement) => [el.min, el.max, el.step].map(Number));
    expect(await range(threshold)).toEqual([0.001, 0.1, 0.001]);
    expect(await range(silence)).toEqual([500, 3000, 100]);
    expect(await range(pause)).toEqual([1000, 5000, 100]);
    await threshold.focus();
    await page.keyboard.press("ArrowRight");
    await page.getByText("0.0060").waitFor();
    expect(await presets.locator('[aria-pressed="true"]').count()).toBe(0);
    await silence.fill("2000");
    await page.getByText("2000 ms").waitFor();
    expect((await range(pause))[0]).toBe(2000);
    await expect.poll(async () => (await stored(page)).silenceDuration).toBe(2000);
  });

  it("asks before a clean-up policy, runs it at once, and tells what it freed or why it failed", async () => {
    const { page } = await openSettings({
      answers: {
        cleanup_audio_storage: {
          sequence: [
            { value: { deleted_count: 4, freed_bytes: 2 * 1024 ** 3, deleted_ids: [1, 2, 3, 4] } },
            { error: "disken är låst" },
          ],
        },
      },
    });
    await page.getByText("Inspelningar: 3,0 GB (12 ljudfiler) · Databas: 5 MB").waitFor();
    const policies = group(page, "Ljudfiler på den här datorn");
    // The program's own question: its text, and the answer pressed.
    const questions: string[] = [];
    const answer = async (label: "Avbryt" | "Fortsätt") => {
      const dialog = page.getByRole("dialog", { name: "Gallra ljudfiler?" });
      await dialog.waitFor();
      questions.push((await dialog.locator("p").textContent()) ?? "");
      expect(await dialog.getByRole("button", { name: "Avbryt" }).evaluate((b) => b === document.activeElement)).toBe(
        true,
      );
      await dialog.getByRole("button", { name: label }).click();
      await dialog.waitFor({ state: "detached" });
    };
    await policies.getByRole("button", { name: "Radera ljud äldre än 30 dagar" }).click();
    await answer("Avbryt");
    expect(questions[0]).toBe(
      "Med denna gallringspolicy ljudfiler äldre än 30 dagar raderas — nu och automatiskt framöver. Transkript och analyser behålls alltid. Vill du fortsätta?",
    );
    expect(await policies.getByRole("button", { name: "Behåll allt" }).getAttribute("aria-pressed")).toBe("true");
    expect(await nativeCalls(page, "cleanup_audio_storage")).toEqual([]);

    await policies.getByRole("button", { name: "Radera ljud äldre än 30 dagar" }).click();
    await answer("Fortsätt");
    expect((await waitForNativeCall(page, "cleanup_audio_storage")).args).toEqual({ maxAgeDays: 30 });
    await toast(page, "Frigjorde 2,0 GB (4 ljudfiler).").waitFor();
    await policies.getByRole("button", { name: "Radera ljud äldre än 30 dagar" }).click();
    await toast(page, "Gallringen misslyckades: disken är låst").waitFor();
    expect(questions).toHaveLength(2);
    await expect.poll(async () => (await stored(page)).localAudioRetention).toBe("days_30");
    await policies.getByRole("button", { name: "Behåll allt" }).click();
    await expect.poll(async () => (await stored(page)).localAudioRetention).toBe("keep_all");
    expect(questions).toHaveLength(2);
    expect(await page.getByRole("dialog", { name: "Gallra ljudfiler?" }).count()).toBe(0);
    expect(await nativeCalls(page, "cleanup_audio_storage")).toHaveLength(2);
  });

  it("a folder that cannot be opened shows its notice; reset brings every default back and the system microphone", async () => {
    const { page } = await openSettings({ answers: { get_recordings_dir: { error: "ingen mapp" } } });
    await page.getByRole("button", { name: "Öppna mapp" }).click();
    await toast(page, "Kunde inte öppna mappen.").waitFor();

    await group(page, "Synk till ditt konto").getByRole("button", { name: "På — synka" }).click();
    await page.getByRole("button", { name: /^Moln/ }).first().click();
    await expect.poll(async () => (await stored(page)).recordingMode).toBe("cloud");
    const before = (await nativeCalls(page, "init_audio_engine")).length;
    await page.getByRole("button", { name: "Återställ till standardvärden" }).click();
    expect((await waitForNativeCall(page, "init_audio_engine", before)).args).toEqual({ device: null });
    await expect.poll(async () => (await stored(page)).recordingMode).toBe("local");
    expect(await stored(page)).toMatchObject({
      cloudSync: false,
      vadThreshold: 0.008,
      localAudioRetention: "keep_all",
    });
    expect(
      await group(page, "Synk till ditt konto")
        .getByRole("button", { name: "Av — bara här" })
        .getAttribute("aria-pressed"),
    ).toBe("true");
  });
});
