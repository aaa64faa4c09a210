// Work that the root starts once the page is up: the audio engine from the settings, audio
// retention and the storage warning, and the reactions to the audio engine's events.
import { toast } from "sonner";
import { markErrorThisSession } from "../analytics/feedbackSession";
import { callNative } from "../native/commands";
import { sendAudioEngineSettings } from "../stores/audioEngineSettings";
import { onScreenId, patchShownRecording } from "../stores/shownRecording";
import { useAppStore } from "../stores/useAppStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { formatBytes, loadStorageUsage, retentionArgs, runRetention } from "../views/storageRetention";
import { createSilentSessionNotice } from "./silentSessionNotice";

export const STORAGE_WARNING_BYTES = 10 * 1024 ** 3;

export function configureAudioEngine(): void {
  const settings = useSettingsStore.getState();
  const report = (error: unknown) => console.warn("Ljudmotorn kunde inte ställas in:", error);
  try {
    callNative("init_audio_engine", { device: settings.inputDevice }).catch(report);
    sendAudioEngineSettings(settings).catch(report);
  } catch (error) {
    report(error);
  }
}

export async function retentionRun(withStorageWarning: boolean): Promise<void> {
  try {
    await runRetention();
  } catch (error) {
    console.warn("Gallringen av ljudfiler misslyckades:", error);
  }
  if (!withStorageWarning || retentionArgs(useSettingsStore.getState().localAudioRetention) !== null) return;
  try {
    const usage = await loadStorageUsage();
    if (typeof usage?.recordings_bytes === "number" && usage.recordings_bytes > STORAGE_WARNING_BYTES)
      toast.warning(
        `Dina inspelningar tar ${formatBytes(usage.recordings_bytes)} på disken. Välj en gallringspolicy under Inställningar → Lagring.`,
        { duration: 12_000 },
      );
  } catch (error) {
    console.warn("Lagringsutrymmet kunde inte läsas:", error);
  }
}

// The recording shown in the home view stays open when its audio was cleaned away.
export function markAudioDeleted(payload: unknown): void {
  const ids = (payload as { deleted_ids?: unknown } | null)?.deleted_ids;
  if (!Array.isArray(ids)) return;
  const shown = onScreenId();
  if (shown !== null && ids.includes(shown)) patchShownRecording(shown, { audio_deleted: true });
}

const showAudioError = (text: string) => void toast.error(`Ljudfel: ${text}`, { duration: 8_000 });

export const silentSessionNotice = createSilentSessionNotice({
  show: showAudioError,
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
});

export function onAudioError(text: unknown): void {
  console.error("Audio engine error:", text);
  if (!silentSessionNotice.hold(String(text))) showAudioError(String(text));
  markErrorThisSession();
}

export function onMicUnavailable(reason: unknown): void {
  const why = typeof reason === "string" && reason.trim() ? reason.trim() : "mikrofonen används av en annan app";
  toast.info(`Spelar in mötesljudet utan din egen mikrofonkanal — ${why}.`, { duration: 8_000 });
  useAppStore.getState().setMicMissing(true);
}

export function onMicDeviceChanged(name: unknown): void {
  toast.info(`Mikrofonen är nu ${String(name)}.`, { duration: 6_000 });
  useAppStore.getState().setMicMissing(false);
}

export function onAudioWarning(text: unknown): void {
  console.warn("Audio engine warning:", text);
  toast.warning(String(text), { duration: 10_000 });
  markErrorThisSession();
  useAppStore.getState().setAudioWarning(String(text));
}

export function onAudioWarningCleared(): void {
  useAppStore.getState().setAudioWarning(null);
}
