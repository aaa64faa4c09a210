import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultBackendUrl } from "./constants";
import { installMemoryStorage, type MemoryStorage } from "./memoryStorage.testutil";
import { migrateSettings } from "./migrateSettings";
import { defaultSettings } from "./settingsDefaults";

describe("migrateSettings", () => {
  const cases: [string, unknown, number, Record<string, unknown>][] = [
    [
      "missing fields filled, base reset",
      { backendUrl: "https://old.example" },
      9,
      {
        backendUrl: defaultBackendUrl,
        modeExplicitlySet: false,
        retentionPolicy: "24h",
        cloudSync: false,
        cloudDiarizationMode: "structured",
        pauseBreakMs: 1500,
        localAudioRetention: "keep_all",
        micIsSingleSpeaker: true,
        autoAnalyze: true,
        autoDiarize: true,
        nameSpeakersWithProtocol: true,
        cloudChoicePending: false,
      },
    ],
    [
      "nulls count as missing",
      { modeExplicitlySet: null, cloudSync: null, pauseBreakMs: null, retentionPolicy: null },
      5,
      { modeExplicitlySet: false, cloudSync: false, pauseBreakMs: 1500, retentionPolicy: "24h" },
    ],
    ["keep becomes 24h", { retentionPolicy: "keep" }, 9, { retentionPolicy: "24h" }],
    ["immediate_delete stays", { retentionPolicy: "immediate_delete" }, 3, { retentionPolicy: "immediate_delete" }],
    [
      "stored values kept",
      { cloudSync: true, pauseBreakMs: 900, autoDiarize: false, modeExplicitlySet: true },
      8,
      { cloudSync: true, pauseBreakMs: 900, autoDiarize: false, modeExplicitlySet: true },
    ],
    [
      "cloud below 10 asks the choice",
      { recordingMode: "cloud" },
      9,
      { recordingMode: "cloud", cloudChoicePending: true },
    ],
    [
      "cloud_analysis below 10",
      { recordingMode: "cloud_analysis", cloudChoicePending: false },
      0,
      { recordingMode: "cloud_analysis", cloudChoicePending: true },
    ],
    [
      "local below 10 clears a stored pending",
      { recordingMode: "local", cloudChoicePending: true },
      9,
      { recordingMode: "local", cloudChoicePending: false },
    ],
    [
      "higher version keeps pending",
      { recordingMode: "cloud", cloudChoicePending: false },
      11,
      { recordingMode: "cloud", cloudChoicePending: false, backendUrl: defaultBackendUrl },
    ],
    ["higher version without pending", { recordingMode: "cloud" }, 12, { cloudChoicePending: false }],
    ["unknown fields pass", { vadThreshold: 0.02, somethingElse: 1 }, 9, { vadThreshold: 0.02, somethingElse: 1 }],
    ["not an object", "garbage", 9, { backendUrl: defaultBackendUrl, cloudChoicePending: false }],
    ["null state", null, 9, { retentionPolicy: "24h" }],
  ];
  it.each(cases)("%s", (_name, state, version, expected) => {
    expect(migrateSettings(state, version)).toMatchObject(expected);
  });
});

type SettingsModule = typeof import("./useSettingsStore");
type AppModule = typeof import("./useAppStore");

async function loadStores(initial: Record<string, string>): Promise<[SettingsModule, AppModule, MemoryStorage]> {
  const storage = installMemoryStorage(initial);
  vi.resetModules();
  const settings = await import("./useSettingsStore");
  const app = await import("./useAppStore");
  return [settings, app, storage];
}

const record = (state: unknown, version: unknown) => JSON.stringify({ state, version });
const stored = (storage: MemoryStorage) => JSON.parse(storage.getItem("vokt-settings")!);

describe("loading the settings", () => {
  beforeEach(() => vi.restoreAllMocks());

  it("first start: defaults and nothing written", async () => {
    const [{ useSettingsStore }, , storage] = await loadStores({});
    const s = useSettingsStore.getState();
    expect(s.recordingMode).toBe("local");
    expect(s.cloudChoicePending).toBe(false);
    expect(s.backendUrl).toBe(defaultBackendUrl);
    expect(storage.getItem("vokt-settings")).toBeNull();
  });

  it("broken JSON keeps the defaults and the next change overwrites it", async () => {
    const [{ useSettingsStore }, , storage] = await loadStores({ "vokt-settings": "{not json" });
    expect(useSettingsStore.getState().pauseBreakMs).toBe(1500);
    useSettingsStore.getState().setPauseBreakMs(2000);
    expect(stored(storage)).toEqual({ state: { ...defaultSettings(), pauseBreakMs: 2000 }, version: 10 });
  });

  it("a version-9 cloud_analysis record is migrated and written back at once", async () => {
    const [{ useSettingsStore }, , storage] = await loadStores({
      "vokt-settings": record({ recordingMode: "cloud_analysis", retentionPolicy: "keep", backendUrl: "https://x" }, 9),
    });
    const s = useSettingsStore.getState();
    expect([s.recordingMode, s.cloudChoicePending, s.retentionPolicy, s.backendUrl]).toEqual([
      "cloud_analysis",
      true,
      "24h",
      defaultBackendUrl,
    ]);
    const written = stored(storage);
    expect(written.version).toBe(10);
    expect(written.state.cloudChoicePending).toBe(true);
    expect(Object.keys(written.state)).toHaveLength(22);
  });

  it("a version-10 record is taken as it is: its backend wins", async () => {
    const [{ useSettingsStore }, , storage] = await loadStores({
      "vokt-settings": record({ backendUrl: "https://mine.example", recordingMode: "cloud" }, 10),
    });
    expect(useSettingsStore.getState().backendUrl).toBe("https://mine.example");
    expect(useSettingsStore.getState().cloudChoicePending).toBe(false);
    expect(storage.writes).toBe(0);
  });

  it("wrong shapes and extra fields fall back field by field", async () => {
    const [{ useSettingsStore }] = await loadStores({
      "vokt-settings": record(
        {
          pauseBreakMs: "lots",
          cloudSync: true,
          recordingMode: "space",
          inputDevice: 7,
          extra: "x",
          vadThreshold: 0.01,
        },
        10,
      ),
    });
    const s = useSettingsStore.getState() as unknown as Record<string, unknown>;
    expect(s.pauseBreakMs).toBe(1500);
    expect(s.cloudSync).toBe(true);
    expect(s.recordingMode).toBe("local");
    expect(s.inputDevice).toBeNull();
    expect(s.vadThreshold).toBe(0.01);
    expect(s.extra).toBeUndefined();
  });

  it.each([
    ["record not an object", "[1,2]"],
    ["state not an object", record("x", 10)],
    ["no version", JSON.stringify({ state: { cloudSync: true } })],
  ])("odd record (%s) never throws", async (_name, raw) => {
    const [{ useSettingsStore }] = await loadStores({ "vokt-settings": raw });
    expect(useSettingsStore.getState().recordingMode).toBe("local");
  });

  it("a record without a numeric version is taken unmigrated", async () => {
    const [{ useSettingsStore }] = await loadStores({
      "vokt-settings": JSON.stringify({ state: { backendUrl: "https://kept" }, version: "9" }),
    });
    expect(useSettingsStore.getState().backendUrl).toBe("https://kept");
  });

  it("every change is stored before the caller's next line", async () => {
    const [{ useSettingsStore }, , storage] = await loadStores({});
    useSettingsStore.getState().setCloudSync(true);
    expect(stored(storage).state.cloudSync).toBe(true);
  });

  it("a storage that refuses writes leaves the store working in memory", async () => {
    const [{ useSettingsStore }, , storage] = await loadStores({});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    storage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    useSettingsStore.getState().setAutoAnalyze(false);
    expect(useSettingsStore.getState().autoAnalyze).toBe(false);
    expect(warn).toHaveBeenCalled();
  });
});

describe("recording mode and reset", () => {
  it.each([
    ["local", false, "local"],
    ["cloud", true, "cloud"],
    ["cloud", false, "local"],
    ["cloud_analysis", true, "cloud_analysis"],
  ] as const)("setRecordingMode(%s) online=%s gives effective %s", async (mode, online, effective) => {
    const [{ useSettingsStore }, { useAppStore }] = await loadStores({});
    useAppStore.getState().setIsOnline(online);
    useSettingsStore.getState().setRecordingMode(mode);
    const s = useSettingsStore.getState();
    expect(useAppStore.getState().effectiveMode).toBe(effective);
    expect([s.autoTranscribeCloud, s.autoAnalyzeCloud, s.modeExplicitlySet]).toEqual([
      mode !== "local",
      mode === "cloud_analysis",
      true,
    ]);
  });

  it("resolveCloudChoice clears the pending choice and never asks for analysis", async () => {
    const [{ useSettingsStore }, { useAppStore }] = await loadStores({
      "vokt-settings": record({ recordingMode: "cloud_analysis" }, 9),
    });
    useSettingsStore.getState().resolveCloudChoice("cloud");
    const s = useSettingsStore.getState();
    expect([s.recordingMode, s.cloudChoicePending, s.autoTranscribeCloud, s.autoAnalyzeCloud]).toEqual([
      "cloud",
      false,
      true,
      false,
    ]);
    expect(useAppStore.getState().effectiveMode).toBe("cloud");
  });

  it("resetDefaults keeps assistant access and brings the effective mode back to local", async () => {
    const [{ useSettingsStore }, { useAppStore }] = await loadStores({});
    const s = useSettingsStore.getState();
    s.setMcpEnabledFor("user-7");
    s.setRecordingMode("cloud");
    s.setPauseBreakMs(3000);
    expect(useAppStore.getState().effectiveMode).toBe("cloud");
    useSettingsStore.getState().resetDefaults();
    const after = useSettingsStore.getState();
    expect(after.mcpEnabledFor).toBe("user-7");
    expect([after.recordingMode, after.pauseBreakMs, after.modeExplicitlySet]).toEqual(["local", 1500, false]);
    expect(useAppStore.getState().effectiveMode).toBe("local");
  });
});
