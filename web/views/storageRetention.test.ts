import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";

let bridge: FakeBridge;
const calls = () => bridge.calls.map(({ command, args }) => [command, args]);

async function load() {
  installMemoryStorage();
  bridge = installFakeBridge();
  vi.resetModules();
  const retention = await import("./storageRetention");
  const { useSettingsStore } = await import("../stores/useSettingsStore");
  return { ...retention, useSettingsStore };
}

describe("storage retention", () => {
  afterEach(() => bridge?.uninstall());

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 kB"],
    [1535, "1 kB"],
    [1_048_576, "1 MB"],
    [1_073_741_823, "1024 MB"],
    [2 ** 30, "1,0 GB"],
    [1.5 * 2 ** 30, "1,5 GB"],
    [10 * 2 ** 30, "10,0 GB"],
  ])("formatBytes(%d) is %s", async (n, text) => {
    const { formatBytes } = await import("./storageRetention");
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    ["keep_all", null],
    ["days_30", { maxAgeDays: 30 }],
    ["days_90", { maxAgeDays: 90 }],
    ["gb_10", { maxTotalBytes: 10737418240 }],
    ["forever", null],
  ])("policy %s maps to %j", async (policy, args) => {
    const { retentionArgs } = await import("./storageRetention");
    expect(retentionArgs(policy)).toEqual(args);
  });

  it("runs the clean-up only for a policy with arguments", async () => {
    const { runRetention, useSettingsStore } = await load();
    await expect(runRetention()).resolves.toBeNull();
    expect(calls()).toEqual([]);
    bridge.answer("cleanup_audio_storage", { deleted_count: 1, freed_bytes: 10, deleted_ids: [4] });
    useSettingsStore.getState().setLocalAudioRetention("days_90");
    await expect(runRetention()).resolves.toEqual({ deleted_count: 1, freed_bytes: 10, deleted_ids: [4] });
    expect(calls()).toEqual([["cleanup_audio_storage", { maxAgeDays: 90 }]]);
  });

  it("shows the folder selected when opening it is refused", async () => {
    const { openRecordingsFolder } = await load();
    bridge.answer("get_recordings_dir", "/home/a/Vokt").fail("plugin:opener|open_path", "utanför tillåtna sökvägar");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await openRecordingsFolder();
    expect(calls().map(([c]) => c)).toEqual([
      "get_recordings_dir",
      "plugin:opener|open_path",
      "plugin:opener|reveal_item_in_dir",
    ]);
    expect(calls()[2]![1]).toEqual({ paths: ["/home/a/Vokt"] });
    expect(warn).toHaveBeenCalledWith(
      "openPath nekades (scope?) — faller tillbaka på revealItemInDir:",
      "utanför tillåtna sökvägar",
    );
  });
});
