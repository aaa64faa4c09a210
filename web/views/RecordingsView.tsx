import { Download, FileAudio, Folder } from "lucide-react";
import { useMemo, useState } from "react";
import { toast } from "sonner";
import { reportError } from "../analytics/telemetry";
import { ExportDialog } from "../export/ExportDialog";
import { pendingExportMeetings } from "../export/exportSource";
import { callNative } from "../native/commands";
import { useAppStore } from "../stores/useAppStore";
import { getToken } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { Button } from "../ui/Button";
import { useConfirmDialog } from "../ui/ConfirmDialog";
import { openFromLibrary } from "./recordings/openRecording";
import { deleteRecording, syncRecording } from "./recordings/recordingActions";
import {
  claimAutosync,
  errorSlug,
  forgetRecording,
  isShownInHome,
  meetingInUse,
  recordingBusy,
  releaseAutosync,
  resetHome,
  syncUpload,
  webSiteHost,
} from "./recordings/recordingsServices";
import { openFolderWithToast } from "./storageRetention";
import { RecordingsTable } from "./recordings/RecordingsTable";
import { useRecordingsList, type LibraryRow } from "./recordings/useRecordingsList";

export interface RecordingsViewProps {
  onViewChange?(view: "dashboard"): void;
}

export function RecordingsView({ onViewChange }: RecordingsViewProps) {
  const { rows, loaded, selected, setSelected, load, markSynced } = useRecordingsList();
  const [syncingId, setSyncingId] = useState<number | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const pauseBreakMs = useSettingsStore((s) => s.pauseBreakMs);
  const siteHost = webSiteHost();
  const { confirm, dialog: confirmDialog } = useConfirmDialog();

  const exportableIds = useMemo(() => rows.filter((r) => r.exportable).map((r) => r.recording.id), [rows]);
  const selectedRows = useMemo(() => rows.filter((r) => selected.has(r.recording.id)), [rows, selected]);
  const allSelected = exportableIds.length > 0 && exportableIds.every((id) => selected.has(id));

  const open = (row: LibraryRow) =>
    openFromLibrary(row.recording, {
      busy: recordingBusy,
      info: (text) => void toast.info(text),
      target: useAppStore.getState(),
      showHome: () => onViewChange?.("dashboard"),
    });

  const sync = (row: LibraryRow) =>
    void syncRecording(row.recording, {
      getToken,
      claim: claimAutosync,
      release: releaseAutosync,
      setSyncing: setSyncingId,
      upload: syncUpload,
      updateStatus: (id, cloudJobId) => callNative("update_recording_status", { id, status: "uploaded", cloudJobId }),
      markSynced,
      reload: load,
      siteHost,
      info: (text) => void toast.info(text),
      success: (text) => void toast.success(text),
      reportError: (code, text, properties) => reportError(code, text, properties),
      errorSlug,
    });

  const remove = (row: LibraryRow) =>
    deleteRecording(row.recording, {
      isBusy: meetingInUse,
      confirm: (question) =>
        confirm({ title: "Radera inspelningen?", question, confirmLabel: "Radera", destructive: true }),
      deleteRow: (id) => callNative("delete_recording_db", { id }),
      forgetRecording,
      isShown: isShownInHome,
      resetHome,
      reload: load,
      info: (text) => void toast.info(text),
    });

  const toggle = (id: number, on: boolean) =>
    setSelected((previous) => {
      const next = new Set(previous);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  return (
    <section aria-label="Inspelningar" className="flex h-full min-w-0 flex-col">
      <header className="flex shrink-0 items-start justify-between gap-4 border-b px-6 py-5">
        <div className="flex flex-col gap-1">
          <h1 className="font-display text-xl font-semibold text-ink">Inspelningar</h1>
          <p className="text-sm text-ink-muted">
            Inspelningar som ligger på den här datorn, med status för transkribering och molnsynk.
          </p>
        </div>
        <Button variant="link" size="sm" onClick={() => void openFolderWithToast()}>
          <Folder aria-hidden />
          Öppna mapp
        </Button>
      </header>

      <div className="flex min-h-0 flex-1 flex-col gap-3 px-5 pb-5 pt-4">
        {!loaded ? null : rows.length === 0 ? (
          <div className="flex flex-col items-center gap-3 rounded-lg border border-line bg-white p-10 text-ink-muted shadow-crisp">
            <FileAudio className="size-8" aria-hidden />
            <p className="text-sm">Inga inspelningar än.</p>
          </div>
        ) : (
          <>
            <div className="flex shrink-0 items-center justify-between">
              <span className="text-sm text-ink-muted" data-testid="selection-text">
                {selected.size > 0 ? `${selected.size} valda` : "Välj möten att exportera"}
              </span>
              <Button
                variant="outline"
                size="sm"
                disabled={selected.size === 0}
                onClick={() => {
                  if (selected.size > 0) setExportOpen(true);
                }}
              >
                <Download aria-hidden />
                Exportera valda
              </Button>
            </div>
            <RecordingsTable
              rows={rows}
              selected={selected}
              allSelected={allSelected}
              anyExportable={exportableIds.length > 0}
              syncingId={syncingId}
              siteHost={siteHost}
              onSelectAll={(on) => setSelected(on ? new Set(exportableIds) : new Set())}
              onSelect={toggle}
              onOpen={open}
              onSync={sync}
              onRemove={remove}
            />
          </>
        )}
      </div>

      <ExportDialog
        isOpen={exportOpen}
        onClose={() => setExportOpen(false)}
        scope="selected"
        count={selectedRows.length}
        transcriptCount={selectedRows.filter((r) => r.transcript).length}
        analysisCount={selectedRows.filter((r) => r.analysis).length}
        meetings={pendingExportMeetings(
          selectedRows.map((r) => r.recording),
          pauseBreakMs,
        )}
      />
      {confirmDialog}
    </section>
  );
}
