// The interface's side of local audio retention: the clean-up per policy, the storage figures,
// the recordings folder in the file manager, and byte counts for display.
import { toast } from "sonner";
import { callNative } from "../native/commands";
import { loadOpenerCalls } from "../native/lazy";
import { useSettingsStore } from "../stores/useSettingsStore";

import type { CleanupResult, StorageUsage } from "../native/records";

export type { CleanupResult, StorageUsage };

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

export type RetentionArgs = { maxAgeDays: number } | { maxTotalBytes: number };

export function retentionArgs(policy: unknown): RetentionArgs | null {
  switch (policy) {
    case "days_30":
      return { maxAgeDays: 30 };
    case "days_90":
      return { maxAgeDays: 90 };
    case "gb_10":
      return { maxTotalBytes: 10 * GIB };
    default:
      return null;
  }
}

export async function runRetention(): Promise<CleanupResult | null> {
  const args = retentionArgs(useSettingsStore.getState().localAudioRetention);
  if (!args) return null;
  return callNative("cleanup_audio_storage", args);
}

export function loadStorageUsage(): Promise<StorageUsage> {
  return callNative("get_storage_usage");
}

type OpenerCalls = typeof import("../native/opener");

export async function openRecordingsFolder(): Promise<void> {
  const folder = await callNative("get_recordings_dir");
  const opener = await loadOpenerCalls<OpenerCalls>();
  try {
    await opener.openPath(folder);
  } catch (error) {
    console.warn("openPath nekades (scope?) — faller tillbaka på revealItemInDir:", error);
    await opener.revealItemInDir(folder);
  }
}

// "Öppna mapp" of the settings and the library; a failure is told, not thrown.
export async function openFolderWithToast(): Promise<void> {
  try {
    await openRecordingsFolder();
  } catch (error) {
    console.error("Kunde inte öppna inspelningsmappen:", error);
    toast.error("Kunde inte öppna mappen.");
  }
}

export function formatBytes(n: number): string {
  if (n >= GIB) return `${(n / GIB).toFixed(1).replace(".", ",")} GB`;
  if (n >= MIB) return `${Math.round(n / MIB)} MB`;
  if (n >= 1024) return `${Math.round(n / 1024)} kB`;
  return `${n} B`;
}
