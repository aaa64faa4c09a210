import { Cloud, Folder, HardDrive } from "lucide-react";
import { toast } from "sonner";
import { telemetryEvents } from "../../analytics/telemetry";
import { privacyPageUrl, webSiteHost } from "../../lib/siteAddresses";
import { shellOpen } from "../../native/shellOpen";
import { isCloudMode } from "../../stores/constants";
import { useRemoteConfigStore } from "../../stores/remoteConfigStore";
import type { LocalAudioRetention } from "../../stores/settingsDefaults";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { cn } from "../../ui/cn";
import { useConfirmDialog } from "../../ui/ConfirmDialog";
import { formatBytes, openFolderWithToast, runRetention } from "../storageRetention";
import { ChoiceGrid } from "./ChoiceGrid";
import { chooseLocalRetention } from "./chooseLocalRetention";
import { Note, SettingsSection } from "./SettingsSection";
import { SettingRow } from "./SettingRow";
import { useStorageUsage } from "./useSettingsNative";

const localRetentionChoices: readonly { value: LocalAudioRetention; label: string }[] = [
  { value: "keep_all", label: "Behåll allt" },
  { value: "days_30", label: "Radera ljud äldre än 30 dagar" },
  { value: "days_90", label: "Radera ljud äldre än 90 dagar" },
  { value: "gb_10", label: "Max 10 GB ljudfiler" },
];

function ModeButton({
  on,
  icon: Icon,
  title,
  text,
  onClick,
}: {
  on: boolean;
  icon: typeof Cloud;
  title: string;
  text: string;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={cn(
        "flex flex-col items-start gap-1 rounded-lg border p-4 text-left transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand",
        on ? "border-primary bg-primary/10 ring-1 ring-primary" : "border-line bg-white hover:bg-paper-dim",
      )}
    >
      <span className="flex items-center gap-2 text-sm font-semibold text-ink">
        <Icon className="size-4" aria-hidden />
        {title}
      </span>
      <span className="text-xs text-ink-muted">{text}</span>
    </button>
  );
}

export function CloudSection() {
  const s = useSettingsStore();
  const jobDiarizeEnabled = useRemoteConfigStore((c) => c.jobDiarizeEnabled);
  const { usage, reload } = useStorageUsage();
  const site = webSiteHost();
  const { confirm, dialog: confirmDialog } = useConfirmDialog();

  const chooseCloud = () => {
    if (useSettingsStore.getState().recordingMode === "local") telemetryEvents.cloudModelEnabled("settings");
    s.setRecordingMode("cloud");
  };
  const chooseRetention = (policy: LocalAudioRetention) =>
    void chooseLocalRetention(policy, {
      current: () => useSettingsStore.getState().localAudioRetention,
      store: (value) => useSettingsStore.getState().setLocalAudioRetention(value),
      confirm: (question) => confirm({ title: "Gallra ljudfiler?", question, confirmLabel: "Fortsätt" }),
      runRetention,
      reloadUsage: reload,
      success: (text) => void toast.success(text),
      info: (text) => void toast.info(text),
      error: (text) => void toast.error(text),
    });

  return (
    <SettingsSection icon={Cloud} title="Moln & synk">
      <div className="flex flex-col gap-2">
        <h3 className="text-sm font-medium text-ink">Standardläge för inspelning</h3>
        <p className="text-xs text-ink-muted">
          Välj hur dina inspelningar hanteras som standard.{" "}
          <button
            type="button"
            className="text-brand underline-offset-4 hover:underline"
            onClick={() =>
              void shellOpen(privacyPageUrl()).catch((error: unknown) => console.warn("Kunde inte öppna sidan:", error))
            }
          >
            Vad gäller när du spelar in andra?
          </button>
        </p>
        <div className="grid grid-cols-2 gap-3">
          <ModeButton
            on={isCloudMode(s.recordingMode)}
            icon={Cloud}
            title="Moln"
            text="Perfekt transkription. Ingen automatisk sammanfattning."
            onClick={chooseCloud}
          />
          <ModeButton
            on={s.recordingMode === "local"}
            icon={HardDrive}
            title="Lokal"
            text="Ljudet lämnar aldrig din dator. Extremt säkert."
            onClick={() => s.setRecordingMode("local")}
          />
        </div>
      </div>

      <div className="flex flex-col gap-2">
        <SettingRow
          label="Synk till ditt konto"
          hint={`Av (standard): molntranskriptionen visas bara på den här datorn. På: resultatet syns i dashboarden på ${site} och på dina andra enheter.\n\nStyr inte om ljud laddas upp för transkribering — det avgörs av inspelningsläget ovan.`}
        />
        <Note>Sparar transkript och analys i ditt konto på {site}.</Note>
        <ChoiceGrid
          label="Synk till ditt konto"
          choices={[
            { value: false, label: "Av — bara här" },
            { value: true, label: "På — synka" },
          ]}
          selected={(value) => s.cloudSync === value}
          onChoose={s.setCloudSync}
        />
      </div>

      <div className="flex flex-col gap-2">
        <SettingRow
          label="Ljudfiler i molnet"
          hint={
            <>
              Gäller filer du laddar upp för omtranskribering eller analys.
              {"\n\n"}
              <strong>Livetranskribering sparar aldrig ljud</strong> — varje ljudbit transkriberas i minnet och kastas
              direkt. Det finns alltså inget att gallra där.
            </>
          }
        />
        <Note>Hur länge en uppladdad ljudfil ligger kvar efter analys.</Note>
        <ChoiceGrid
          label="Ljudfiler i molnet"
          choices={[
            { value: "24h" as const, label: "24 timmar" },
            { value: "immediate_delete" as const, label: "Radera efter analys" },
          ]}
          selected={(value) => s.retentionPolicy === value}
          onChoose={s.setRetentionPolicy}
        />
      </div>

      <div className="flex flex-col gap-2">
        <SettingRow
          label="Ljudfiler på den här datorn"
          hint={
            jobDiarizeEnabled
              ? "Transkript och analyser behålls alltid — bara ljudet gallras. Ljudfilen behövs för att kunna köra om transkriberingen eller talarsepareringen i efterhand."
              : "Transkript och analyser behålls alltid — bara ljudet gallras. Ljudfilen behövs för att kunna köra om transkriberingen i efterhand."
          }
        />
        <Note>Hur länge inspelat ljud sparas lokalt.</Note>
        <div className="flex items-center justify-between gap-2 rounded-md bg-paper-dim px-3 py-2 text-xs text-ink-muted">
          <span className="flex items-center gap-1.5" data-testid="storage-usage">
            <HardDrive className="size-3.5" aria-hidden />
            {usage === null ? (
              "Beräknar diskanvändning…"
            ) : (
              <span>
                Inspelningar: <strong>{formatBytes(usage.recordings_bytes)}</strong> ({usage.file_count} ljudfiler)
                {" · "}Databas: {formatBytes(usage.db_bytes)}
              </span>
            )}
          </span>
          <button
            type="button"
            className="flex items-center gap-1 text-brand underline-offset-4 hover:underline"
            onClick={() => void openFolderWithToast()}
          >
            <Folder className="size-3.5" aria-hidden />
            Öppna mapp
          </button>
        </div>
        <ChoiceGrid
          label="Ljudfiler på den här datorn"
          choices={localRetentionChoices}
          selected={(value) => s.localAudioRetention === value}
          onChoose={chooseRetention}
        />
      </div>
      {confirmDialog}
    </SettingsSection>
  );
}
