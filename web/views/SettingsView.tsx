import { MessageSquare } from "lucide-react";
import { openQuestionnaire } from "../analytics/feedbackFlow";
import { callNative } from "../native/commands";
import { appVersion } from "../stores/constants";
import { useSettingsStore } from "../stores/useSettingsStore";
import { Button } from "../ui/Button";
import { AudioSection } from "./settings/AudioSection";
import { CloudSection } from "./settings/CloudSection";
import { McpSettings } from "./settings/McpSettings";
import { ModelSection } from "./settings/ModelSection";
import { Note, SettingsSection } from "./settings/SettingsSection";
import { useAudioSettingsSync, useMicPreview } from "./settings/useSettingsNative";

// Every setting back to its default; the microphone goes back to the system's own as well.
export function resetAllSettings(): void {
  useSettingsStore.getState().resetDefaults();
  callNative("init_audio_engine", { device: null }).catch((error: unknown) =>
    console.warn("Kunde inte byta mikrofon:", error),
  );
}

export function SettingsView() {
  useMicPreview();
  useAudioSettingsSync();
  return (
    <section aria-label="Inställningar" className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[42rem] flex-col gap-10 px-6 py-8">
        <header className="flex flex-col gap-1">
          <h1 className="font-display text-xl font-semibold text-ink">Inställningar</h1>
          <p className="text-sm text-ink-muted">Konfigurera ljud, modeller och beteende.</p>
        </header>
        <AudioSection />
        <ModelSection />
        <CloudSection />
        <McpSettings />
        <SettingsSection icon={MessageSquare} title="Tyck till om Vokt">
          <Note>Berätta vad som fungerar och vad du saknar. Några korta frågor, och du kan sluta när du vill.</Note>
          <Button variant="outline" size="sm" className="w-fit" onClick={openQuestionnaire}>
            Svara på frågorna
          </Button>
        </SettingsSection>
        <footer className="flex items-center justify-between border-t border-line pt-4">
          <span className="text-xs text-ink-muted">Vokt v{appVersion}</span>
          <Button
            variant="outline"
            size="sm"
            className="border-red-300 text-red-600 hover:bg-red-50"
            onClick={resetAllSettings}
          >
            Återställ till standardvärden
          </Button>
        </footer>
      </div>
    </section>
  );
}
