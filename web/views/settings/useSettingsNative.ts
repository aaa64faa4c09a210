// The settings view's traffic with the native side while it is shown: the devices, the storage
// figures, the microphone preview and the speech-detection settings.
import { useCallback, useEffect, useState } from "react";
import { callNative } from "../../native/commands";
import type { AudioDevice, StorageUsage } from "../../native/records";
import { useNativeEvent } from "../../native/useNativeEvent";
import { sendAudioEngineSettings } from "../../stores/audioEngineSettings";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { loadStorageUsage } from "../storageRetention";

export const AUDIO_SETTINGS_DELAY_MS = 200;

export function useAudioDevices(): AudioDevice[] {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  useEffect(() => {
    let live = true;
    callNative("get_audio_devices").then(
      (list) => {
        if (live) setDevices(Array.isArray(list) ? list : []);
      },
      (error: unknown) => console.warn("Kunde inte läsa ljudenheterna:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return devices;
}

export function useStorageUsage(): { usage: StorageUsage | null; reload(): void } {
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  const reload = useCallback(() => {
    loadStorageUsage().then(setUsage, (error: unknown) => console.warn("Kunde inte läsa diskanvändningen:", error));
  }, []);
  useEffect(reload, [reload]);
  return { usage, reload };
}

// Microphone levels flow while the view is shown.
export function useMicPreview(): void {
  useEffect(() => {
    callNative("start_mic_preview").catch((error: unknown) => console.warn("Mikrofontest kunde inte starta:", error));
    return () => {
      callNative("stop_mic_preview").catch((error: unknown) => console.warn("Mikrofontest kunde inte stoppa:", error));
    };
  }, []);
}

// The microphone's latest level, 0 to 1.
export function useMicLevel(): number {
  const [level, setLevel] = useState(0);
  useNativeEvent("audio-amplitude", (payload) => setLevel(payload.mic));
  return level;
}

// The detection settings reach the native side 200 ms after their last change (and once after
// the view opens).
export function useAudioSettingsSync(): void {
  const threshold = useSettingsStore((s) => s.vadThreshold);
  const silenceMs = useSettingsStore((s) => s.silenceDuration);
  useEffect(() => {
    const timer = setTimeout(() => {
      sendAudioEngineSettings({ vadThreshold: threshold, silenceDuration: silenceMs }).catch((error: unknown) =>
        console.warn("Kunde inte skicka ljudinställningarna:", error),
      );
    }, AUDIO_SETTINGS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [threshold, silenceMs]);
}
