// The export dialog: format, content and bundling of one or more meetings, then one run.
import { Download, Loader2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { reportError, telemetryEvents } from "../analytics/telemetry";
import { exportCoverageNote, prepareExport, runExport } from "./exportDocument";
import type { ExportBundle, ExportContent, ExportFormat, ExportMeeting } from "./exportTypes";
import { Modal, ModalTitle } from "../ui/Modal";
import { OptionGroup } from "./OptionGroup";

export interface ExportDialogProps {
  isOpen: boolean;
  onClose: () => void;
  scope: string;
  count: number;
  transcriptCount: number;
  analysisCount: number;
  loadMeetings: () => Promise<ExportMeeting[]>;
}

function initialContent(transcriptCount: number, analysisCount: number): ExportContent {
  if (transcriptCount > 0 && analysisCount > 0) return "both";
  return analysisCount > 0 ? "analysis" : "transcript";
}

const formatOptions = [
  { value: "docx", label: "Word (.docx)" },
  { value: "pdf", label: "PDF (.pdf)" },
  { value: "md", label: "Markdown (.md)" },
  { value: "txt", label: "Text (.txt)" },
] as const;

const bundleOptions = [
  { value: "zip", label: "En fil per möte, i en zip-fil" },
  { value: "combined", label: "En samlad fil, i datumordning" },
] as const;

export function ExportDialog({
  isOpen,
  onClose,
  scope,
  count,
  transcriptCount,
  analysisCount,
  loadMeetings,
}: ExportDialogProps) {
  const [format, setFormat] = useState<ExportFormat>("docx");
  const [bundle, setBundle] = useState<ExportBundle>("zip");
  const [content, setContent] = useState<ExportContent>(() => initialContent(transcriptCount, analysisCount));
  const [running, setRunning] = useState(false);

  // Each opening (and a change of what the meetings hold) starts from the content they allow.
  const contentKey = `${isOpen}:${transcriptCount}:${analysisCount}`;
  const [contentKeySeen, setContentKeySeen] = useState(contentKey);
  if (contentKey !== contentKeySeen) {
    setContentKeySeen(contentKey);
    if (isOpen) setContent(initialContent(transcriptCount, analysisCount));
  }

  // The renderer of the chosen format starts loading as soon as the dialog shows it.
  const zip = count > 1 && bundle !== "combined";
  useEffect(() => {
    if (isOpen) prepareExport(format, zip);
  }, [isOpen, format, zip]);

  const contentOptions = [
    { value: "both", label: "Transkription och protokoll", disabled: transcriptCount === 0 || analysisCount === 0 },
    { value: "transcript", label: "Bara transkription", disabled: transcriptCount === 0 },
    { value: "analysis", label: "Bara protokoll", disabled: analysisCount === 0 },
  ] as const;
  const note = exportCoverageNote(content, count, transcriptCount, analysisCount);

  const start = async () => {
    setRunning(true);
    try {
      const outcome = await runExport({ loadMeetings, format, content, bundle });
      if (outcome.status === "empty") {
        toast.error("Det finns inget att exportera.");
      } else if (outcome.status === "saved") {
        telemetryEvents.transcriptExported({ format, scope, count: outcome.count, bundle: outcome.bundle, content });
        toast.success(outcome.count > 1 ? `${outcome.count} möten exporterade.` : "Exporterat.");
        onClose();
      }
    } catch (error) {
      console.error("[export]", error);
      reportError("export_failed", "Exporten misslyckades. Försök igen eller välj en annan plats.", { format, scope });
    } finally {
      setRunning(false);
    }
  };

  return (
    <Modal
      open={isOpen}
      onClose={running ? undefined : onClose}
      className="relative flex w-[420px] max-w-[90vw] flex-col gap-5 rounded-xl border border-line bg-paper p-6 shadow-xl"
    >
      <div className="flex items-center justify-between">
        <ModalTitle className="flex items-center gap-2 text-base font-semibold text-ink">
          <Download className="size-4" aria-hidden="true" />
          {count > 1 ? `Exportera ${count} möten` : "Exportera mötet"}
        </ModalTitle>
        <button
          type="button"
          aria-label="Stäng"
          onClick={onClose}
          disabled={running}
          className="rounded-md p-1 text-ink-muted hover:bg-paper-dim hover:text-ink disabled:opacity-50"
        >
          <X className="size-4" aria-hidden="true" />
        </button>
      </div>

      <OptionGroup title="Format" options={formatOptions} value={format} onChange={setFormat} disabled={running} />
      <div className="flex flex-col gap-2">
        <OptionGroup
          title="Innehåll"
          options={contentOptions}
          value={content}
          onChange={setContent}
          disabled={running}
        />
        {note && <p className="text-xs text-ink-muted">{note}</p>}
      </div>
      {count > 1 && (
        <OptionGroup
          title="Flera möten"
          options={bundleOptions}
          value={bundle === "single" ? "zip" : bundle}
          onChange={setBundle}
          disabled={running}
        />
      )}

      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={onClose}
          disabled={running}
          className="rounded-md border border-line px-3 py-1.5 text-sm text-ink hover:bg-paper-dim disabled:opacity-50"
        >
          Avbryt
        </button>
        <button
          type="button"
          onClick={() => void start()}
          disabled={running}
          className="flex items-center rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:bg-brand-deep disabled:opacity-60"
        >
          {running ? (
            <>
              <Loader2 className="size-4 animate-spin" aria-hidden="true" /> Exporterar...
            </>
          ) : (
            "Exportera"
          )}
        </button>
      </div>
    </Modal>
  );
}
