import { ChevronDown, ChevronUp, Mic } from "lucide-react";
import { useState } from "react";
import { callNative } from "../../native/commands";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { ChoiceGrid } from "./ChoiceGrid";
import { levelText, meterPercent, presetMatches, sensitivityPresets, type SensitivityPreset } from "./settingsChoices";
import { Note, SettingsSection } from "./SettingsSection";
import { SettingRow } from "./SettingRow";
import { Slider } from "./Slider";
import { useAudioDevices, useMicLevel } from "./useSettingsNative";

const DEFAULT_DEVICE = "";

export function AudioSection() {
  const devices = useAudioDevices();
  const level = useMicLevel();
  const s = useSettingsStore();
  const [advanced, setAdvanced] = useState(false);

  const chooseDevice = (value: string) => {
    const device = value === DEFAULT_DEVICE ? null : value;
    s.setInputDevice(device);
    callNative("init_audio_engine", { device }).catch((error: unknown) =>
      console.warn("Kunde inte byta mikrofon:", error),
    );
  };
  const choosePreset = (preset: SensitivityPreset) => {
    s.setVadThreshold(preset.vadThreshold);
    s.setSilenceDuration(preset.silenceDuration);
  };

  return (
    <SettingsSection icon={Mic} title="Ljud">
      <div className="flex flex-col gap-2">
        <SettingRow
          label="Mikrofon"
          hint="Väljer du fel enhet blir din egen kanal tyst medan mötets ljud fortfarande spelas in. Bytet tar effekt inom ett par sekunder — du behöver inte starta om appen."
        />
        <select
          aria-label="Mikrofon"
          className="h-9 rounded-md border border-line bg-white px-2 text-sm text-ink"
          value={s.inputDevice ?? DEFAULT_DEVICE}
          onChange={(event) => chooseDevice(event.target.value)}
        >
          <option value={DEFAULT_DEVICE}>Standardenhet (system)</option>
          {devices.map((device) => (
            <option key={device.name} value={device.name}>
              {device.is_default ? `${device.name} (Standard)` : device.name}
            </option>
          ))}
        </select>
        <Note>Ljudkällan för din egen röst i inspelningen.</Note>
      </div>

      <div className="flex flex-col gap-2">
        <div className="flex items-center justify-between">
          <SettingRow
            label="Mikrofontest"
            hint="Den röda linjen är din känslighetströskel. Ligger stapeln under linjen när du talar uppfattas du som tyst. Ligger den över när rummet är tyst plockar appen upp bakgrundsljud."
          />
          <span className="font-mono text-xs text-ink-muted" data-testid="mic-level">
            {levelText(level)}
          </span>
        </div>
        <div className="relative h-6 overflow-hidden rounded-md bg-paper-dim" data-testid="mic-meter">
          <div
            data-testid="mic-meter-fill"
            className="h-full bg-green-500 transition-[width] duration-75"
            style={{ width: `${meterPercent(level)}%` }}
          />
          <div
            data-testid="mic-meter-threshold"
            title="Nuvarande tröskel"
            className="absolute inset-y-0 w-0.5 bg-red-600"
            style={{ left: `${meterPercent(s.vadThreshold)}%` }}
          />
        </div>
        <Note>Prata normalt — stapeln ska gå över den röda linjen.</Note>
      </div>

      <div className="flex flex-col gap-2">
        <SettingRow
          label="Mikrofonkänslighet"
          hint="Tyst rum sänker tröskeln så att även låg röst fångas. Bullrig höjer den så att fläktar och tangentbord inte startar transkribering. Normal passar de flesta."
        />
        <Note>Hur mycket ljud som krävs för att appen ska uppfatta tal.</Note>
        <ChoiceGrid
          label="Mikrofonkänslighet"
          columns={3}
          choices={sensitivityPresets.map((preset) => ({ value: preset, label: preset.label }))}
          selected={(preset) => presetMatches(preset, s.vadThreshold, s.silenceDuration)}
          onChoose={choosePreset}
        />
        <button
          type="button"
          aria-expanded={advanced}
          onClick={() => setAdvanced((open) => !open)}
          className="flex w-fit items-center gap-1 text-xs font-medium text-ink-muted hover:text-ink"
        >
          Avancerade inställningar
          {advanced ? <ChevronUp className="size-3.5" aria-hidden /> : <ChevronDown className="size-3.5" aria-hidden />}
        </button>
        {advanced && (
          <div className="flex flex-col gap-4 rounded-md border border-line p-3">
            <div className="flex flex-col gap-2">
              <div className="flex justify-between text-xs">
                <span className="font-medium text-ink">Känslighet (tröskel)</span>
                <span className="font-mono text-ink-muted">{s.vadThreshold.toFixed(4)}</span>
              </div>
              <Slider
                aria-label="Känslighet (tröskel)"
                value={[s.vadThreshold]}
                min={0.001}
                max={0.1}
                step={0.001}
                onValueChange={([value]) => s.setVadThreshold(value!)}
              />
            </div>
            <div className="flex flex-col gap-2">
              <div className="flex justify-between text-xs">
                <span className="font-medium text-ink">Paustolerans</span>
                <span className="font-mono text-ink-muted">{s.silenceDuration} ms</span>
              </div>
              <Slider
                aria-label="Paustolerans"
                value={[s.silenceDuration]}
                min={500}
                max={3000}
                step={100}
                onValueChange={([value]) => s.setSilenceDuration(value!)}
              />
            </div>
          </div>
        )}
      </div>
    </SettingsSection>
  );
}
