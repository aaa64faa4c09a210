// The voice-detection settings as the native audio engine takes them, sent at start-up and after
// each change in the settings view.
import { callNative } from "../native/commands";
import type { Settings } from "./settingsDefaults";

export function sendAudioEngineSettings(settings: Pick<Settings, "vadThreshold" | "silenceDuration">): Promise<null> {
  return callNative("update_audio_settings", {
    threshold: settings.vadThreshold,
    silenceMs: settings.silenceDuration,
  });
}
