import { Cloud, Cpu, Languages } from "lucide-react";
import { useRemoteConfigStore } from "../../stores/remoteConfigStore";
import type { TranscriptionLanguage } from "../../stores/settingsDefaults";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { ChoiceGrid } from "./ChoiceGrid";
import { LanguageFlag } from "./LanguageFlag";
import { Divider, Note, SettingsSection } from "./SettingsSection";
import { SettingRow } from "./SettingRow";
import { Slider } from "./Slider";

const onOff = (on: string, off: string) => [
  { value: true, label: on },
  { value: false, label: off },
];

const languages: readonly { value: TranscriptionLanguage; name: string; model: string }[] = [
  { value: "sv", name: "Svenska", model: "KB-Whisper" },
  { value: "no", name: "Norska", model: "NB-Whisper" },
  { value: "en", name: "Engelska", model: "Whisper Large v3" },
];

export function ModelSection() {
  const s = useSettingsStore();
  const jobDiarizeEnabled = useRemoteConfigStore((c) => c.jobDiarizeEnabled);
  const diarizeEnabled = useRemoteConfigStore((c) => c.diarizeEnabled);
  const local = s.recordingMode === "local";

  return (
    <SettingsSection icon={Cpu} title="AI-modell">
      {/* What the two ways of transcribing are; the mode itself is chosen under "Moln & synk". */}
      <dl className="grid grid-cols-2 gap-x-6 gap-y-1" data-testid="model-facts">
        <div className="flex gap-2.5">
          <Cpu className="mt-0.5 size-4 shrink-0 text-ink-muted" aria-hidden />
          <div className="flex flex-col gap-0.5">
            <dt className="text-sm font-medium text-ink">Lokal</dt>
            <dd className="text-xs text-ink-muted">Snabb transkribering direkt på din dator. Fungerar offline.</dd>
          </div>
        </div>
        <div className="flex gap-2.5">
          <Cloud className="mt-0.5 size-4 shrink-0 text-brand" aria-hidden />
          <div className="flex flex-col gap-0.5">
            <dt className="text-sm font-medium text-ink">Moln</dt>
            <dd className="text-xs text-ink-muted">Högre noggrannhet via molnet. Bäst för möten och intervjuer.</dd>
          </div>
        </div>
      </dl>
      <Divider />

      <div className="flex flex-col gap-2">
        <SettingRow
          label="Talare i livetranskriptionen"
          hint="Du / Mötet transkriberar mikrofonen och mötesljudet var för sig. Det ger tydligast vem som sa vad och tål att ni pratar i mun på varandra. Sammanhängande blandar båda till ett spår."
        />
        <Note>Hur talarna visas medan mötet transkriberas i molnet.</Note>
        <ChoiceGrid
          label="Talare i livetranskriptionen"
          choices={[
            { value: "structured" as const, label: "Du / Mötet", detail: "Separata talare" },
            { value: "merged" as const, label: "Sammanhängande", detail: "Ett löpande stycke" },
          ]}
          selected={(value) => s.cloudDiarizationMode === value}
          onChoose={s.setCloudDiarizationMode}
        />
      </div>

      <div className="flex flex-col gap-2">
        <div className="flex items-center justify-between">
          <SettingRow
            label="Styckesbryt vid paus"
            hint="Inställningen är bara visuell: den ändrar var texten bryts i stycken, aldrig själva transkriberingen."
          />
          <span className="font-mono text-xs text-ink-muted">{(s.pauseBreakMs / 1000).toFixed(1)} s</span>
        </div>
        <Slider
          aria-label="Styckesbryt vid paus"
          value={[s.pauseBreakMs]}
          min={s.silenceDuration}
          max={5000}
          step={100}
          onValueChange={([value]) => s.setPauseBreakMs(value!)}
        />
        <Note>En talpaus längre än detta ger ett nytt stycke.</Note>
      </div>

      {jobDiarizeEnabled && (
        <div className="flex flex-col gap-2">
          <SettingRow
            label="Talare i din mikrofon"
            hint={
              "Håller din mikrofonkanal som en enda röst så att du inte delas upp i \u201dDu 1\u201d och \u201dDu 2\u201d. Stäng av om ni sitter flera vid samma mikrofon.\n\nPåverkar inte den automatiska talarsepareringen efter mötet — den delar bara upp mötesljudet, aldrig din mikrofon."
            }
          />
          <Note>Gäller när hela inspelningen omtranskriberas med talarseparering.</Note>
          <ChoiceGrid
            label="Talare i din mikrofon"
            choices={onOff("En talare", "Flera talare")}
            selected={(value) => s.micIsSingleSpeaker === value}
            onChoose={s.setMicIsSingleSpeaker}
          />
        </div>
      )}

      {diarizeEnabled && (
        <div className="flex flex-col gap-2">
          <SettingRow
            label="Talarseparering efter möte"
            hint="I manuellt läge kör du samma separering via knappen i transkriptet, när du vill. Kräver att ljudfilen finns kvar på datorn."
          />
          <Note>Delar mötesljudet i Talare 1, 2, 3 när du stoppar inspelningen.</Note>
          <ChoiceGrid
            label="Talarseparering efter möte"
            choices={onOff("Automatiskt", "Manuellt")}
            selected={(value) => s.autoDiarize === value}
            onChoose={s.setAutoDiarize}
          />
        </div>
      )}

      <div className="flex flex-col gap-2">
        <SettingRow
          label="Analys efter möte"
          hint="Gäller molnläge. I manuellt läge startar du analysen från transkriptet när mötet är klart."
        />
        <Note>Startar sammanfattning, beslut och åtgärder när du stoppar inspelningen.</Note>
        <ChoiceGrid
          label="Analys efter möte"
          choices={onOff("Automatiskt", "Manuellt")}
          selected={(value) => s.autoAnalyze === value}
          onChoose={s.setAutoAnalyze}
        />
      </div>
      <Divider />

      <div className="flex flex-col gap-2">
        <SettingRow
          label="Föreslå talarnamn när protokoll skapas"
          hint="Namnen du skriver i Vilka är med? skickas med texten när du skapar ett protokoll. Du ändrar ett förslag genom att klicka på namnet i transkriptet."
        />
        <Note>Byter Du och Mötet mot namn när samtalet visar vem som talar.</Note>
        <ChoiceGrid
          label="Föreslå talarnamn när protokoll skapas"
          choices={onOff("På", "Av")}
          selected={(value) => s.nameSpeakersWithProtocol === value}
          onChoose={s.setNameSpeakersWithProtocol}
        />
      </div>
      <Divider />

      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-2">
          <Languages className="size-4 text-ink-muted" aria-hidden />
          <SettingRow
            label="Inspelningsspråk"
            hint={
              "Molnet byter talmodell efter språk: svenska via KB-Whisper (Kungliga biblioteket), norska via NB-Whisper (Nasjonalbiblioteket) och engelska via Whisper Large v3.\n\nTranskribering på din dator använder alltid KB:s svenska modell — det är den enda som följer med i installationen."
            }
          />
        </div>
        <ChoiceGrid
          label="Inspelningsspråk"
          columns={3}
          choices={languages.map((language) => ({
            value: language.value,
            name: language.name,
            label: (
              <>
                <LanguageFlag language={language.value} />
                <span className="font-medium">{language.name}</span>
                <span className="text-xs text-ink-muted">{language.model}</span>
                {local && language.value !== "sv" && (
                  <span className="rounded bg-paper-dim px-1.5 text-[10px] text-ink-muted">Endast moln</span>
                )}
              </>
            ),
          }))}
          selected={(value) => s.transcriptionLanguage === value}
          onChoose={s.setTranscriptionLanguage}
        />
        <Note>
          {local
            ? "Gäller molnläge. På datorn transkriberas alltid svenska."
            : "Språket du talar. Gäller transkribering i molnet."}
        </Note>
      </div>
    </SettingsSection>
  );
}
