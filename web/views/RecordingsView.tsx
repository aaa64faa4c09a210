import { Download, FileAudio, Folder, Trash2, CloudUpload } from "lucide-react";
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
import { Checkbox } from "../ui/Checkbox";
import { cn } from "../ui/cn";
import { openFromLibrary } from "./recordings/openRecording";
import { recordingDate, recordingLength } from "./recordings/recordingColumns";
import { audioBadge, cloudBadge, isSynced, textBadge } from "./recordings/recordingBadges";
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
import { StatusBadge } from "./recordings/StatusBadge";
import { useProgressiveCount } from "./recordings/useProgressiveCount";
import { useRecordingsList, type LibraryRow } from "./recordings/useRecordingsList";

export interface RecordingsViewProps {
  onViewChange?(view: "dashboard"): void;
}

export function RecordingsView({ onViewChange }: RecordingsViewProps) {
  const { rows, selected, setSelected, load, markSynced } = useRecordingsList();
  const [syncingId, setSyncingId] = useState<number | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const pauseBreakMs = useSettingsStore((s) => s.pauseBreakMs);
  const siteHost = webSiteHost();

  const exportableIds = useMemo(() => rows.filter((r) => r.exportable).map((r) => r.recording.id), [rows]);
  const selectedRows = useMemo(() => rows.filter((r) => selected.has(r.recording.id)), [rows, selected]);
  const shown = useProgressiveCount(rows.length);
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
    void deleteRecording(row.recording, {
      isBusy: meetingInUse,
      confirm: (question) => window.confirm(question),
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
    <section aria-label="Inspelningar" className="flex h-full flex-col overflow-y-auto">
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

      <div className="flex flex-col gap-3 p-6">
        {rows.length === 0 ? (
          <div className="flex flex-col items-center gap-3 rounded-lg border border-line bg-white p-10 text-ink-muted shadow-sm">
            <FileAudio className="size-8" aria-hidden />
            <p className="text-sm">Inga inspelningar än.</p>
          </div>
        ) : (
          <>
            <div className="flex items-center justify-between">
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
            <div className="overflow-x-auto rounded-lg border border-line bg-white shadow-sm">
              <table className="w-full text-left text-sm">
                <thead className="border-b border-line bg-paper-dim/50 text-xs text-ink-muted">
                  <tr>
                    <th className="w-10 px-3 py-2">
                      <Checkbox
                        aria-label="Välj alla"
                        title="Välj alla"
                        checked={allSelected}
                        indeterminate={selected.size > 0 && !allSelected}
                        disabled={exportableIds.length === 0}
                        onCheckedChange={(on) => setSelected(on ? new Set(exportableIds) : new Set())}
                      />
                    </th>
                    <th className="px-3 py-2 font-medium">Datum</th>
                    <th className="px-3 py-2 font-medium">Filnamn</th>
                    <th className="px-3 py-2 font-medium">Längd</th>
                    <th className="px-3 py-2 font-medium">Ljud</th>
                    <th className="px-3 py-2 font-medium">Transkribering &amp; analys</th>
                    <th className="px-3 py-2 font-medium">Moln</th>
                    <th className="px-3 py-2 text-right font-medium">Åtgärd</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.slice(0, shown).map((row) => {
                    const r = row.recording;
                    const syncing = syncingId === r.id;
                    return (
                      <tr
                        key={r.id}
                        data-recording-id={r.id}
                        onClick={() => open(row)}
                        className="group cursor-pointer border-b border-line last:border-0 hover:bg-paper-dim/60"
                      >
                        <td className="px-3 py-2" onClick={(event) => event.stopPropagation()}>
                          <Checkbox
                            aria-label="Välj för export"
                            title={
                              row.exportable ? "Välj för export" : "Ingen transkription eller analys att exportera"
                            }
                            checked={selected.has(r.id)}
                            disabled={!row.exportable}
                            onCheckedChange={(on) => toggle(r.id, on)}
                          />
                        </td>
                        <td className="whitespace-nowrap px-3 py-2">{recordingDate(r.created_at)}</td>
                        <td className="px-3 py-2">
                          <span className="block max-w-[200px] truncate font-mono text-xs" title={r.filename}>
                            {r.filename}
                          </span>
                        </td>
                        <td className="whitespace-nowrap px-3 py-2 font-mono text-xs">
                          {recordingLength(r.duration_sec)}
                        </td>
                        <td className="px-3 py-2" data-column="audio">
                          <StatusBadge badge={audioBadge(r)} />
                        </td>
                        <td className="px-3 py-2" data-column="text">
                          <StatusBadge badge={textBadge(r)} />
                        </td>
                        <td className="px-3 py-2" data-column="cloud">
                          <StatusBadge badge={cloudBadge(r, syncing, siteHost)} />
                        </td>
                        <td className="px-3 py-2" onClick={(event) => event.stopPropagation()}>
                          <div
                            className={cn(
                              "flex items-center justify-end gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100",
                            )}
                          >
                            {!r.audio_deleted && !isSynced(r) && (
                              <Button
                                variant="ghost"
                                size="sm"
                                className="h-7 px-2 text-xs"
                                title="Synka till molnet (visas i dashboarden)"
                                disabled={syncing}
                                onClick={() => sync(row)}
                              >
                                <CloudUpload aria-hidden />
                                {syncing ? "Synkar..." : "Synka"}
                              </Button>
                            )}
                            <Button
                              variant="ghost"
                              size="sm"
                              className="h-7 px-2 text-red-600 hover:bg-red-50"
                              title="Radera permanent"
                              aria-label="Radera permanent"
                              onClick={() => remove(row)}
                            >
                              <Trash2 aria-hidden />
                            </Button>
                          </div>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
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
    </section>
  );
}
