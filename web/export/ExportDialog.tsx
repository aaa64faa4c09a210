// The export dialog: format, content and bundling of one or more meetings, then one run, which
// asks for the place to save first, shows how far it has come and stops at "Avbryt".
import { Download, Loader2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { reportError, telemetryEvents } from "../analytics/telemetry";
import { exportCoverageNote, prepareExport, runExport } from "./exportDocument";
import type { ExportBundle, ExportContent, ExportFormat, ExportProgress, PendingMeeting } from "./exportTypes";
import { Modal, ModalTitle } from "../ui/Modal";
import { OptionGroup } from "./OptionGroup";

export interface ExportDialogProps {
  isOpen: boolean;
  onClose: () => void;
  scope: string;
  count: number;
  transcriptCount: number;
  analysisCount: number;
  // The meetings offered, each read when the export comes to it.
  meetings: readonly PendingMeeting[];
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

const counts = new Intl.NumberFormat("sv-SE");

// "12 av 1 004": how many of the meetings are done.
export function progressText({ done, total }: ExportProgress): string {
  return `${counts.format(done)} av ${counts.format(total)}`;
}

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
  meetings,
}: ExportDialogProps) {
  const [format, setFormat] = useState<ExportFormat>("docx");
  const [bundle, setBundle] = useState<ExportBundle>("zip");
  const [content, setContent] = useState<ExportContent>(() => initialContent(transcriptCount, analysisCount));
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  // The run under way, which "Avbryt" (or Escape) stops; leaving the page stops it too.
  const run = useRef<AbortController | null>(null);
  useEffect(() => () => run.current?.abort(), []);
  // While it runs, "Exportera" is disabled and "Avbryt" is what a key press should reach.
  const stopButton = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (running) stopButton.current?.focus();
  }, [running]);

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
    const controller = new AbortController();
    run.current = controller;
    setRunning(true);
    setProgress(null);
    try {
      const outcome = await runExport({
        meetings,
        format,
        content,
        bundle,
        signal: controller.signal,
        onProgress: (next) => {
          if (!controller.signal.aborted) setProgress(next);
        },
      });
      if (controller.signal.aborted) {
        toast.info("Exporten avbröts. Inget sparades.");
      } else if (outcome.status === "empty") {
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
      if (run.current === controller) run.current = null;
      setRunning(false);
      setProgress(null);
    }
  };
  const stop = () => run.current?.abort();

  return (
    <Modal
      open={isOpen}
      onClose={running ? stop : onClose}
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

      {running && progress && progress.total > 1 && (
        <div className="flex flex-col gap-1.5">
          <div
            role="progressbar"
            aria-label="Exporterade möten"
            aria-valuemin={0}
            aria-valuemax={progress.total}
            aria-valuenow={progress.done}
            aria-valuetext={progressText(progress)}
            className="h-1.5 overflow-hidden rounded-full bg-paper-dim"
          >
            <div
              className="h-full rounded-full bg-primary transition-[width]"
              style={{ width: `${(100 * progress.done) / progress.total}%` }}
            />
          </div>
          <p className="text-xs tabular-nums text-ink-muted">{progressText(progress)}</p>
        </div>
      )}

      <div className="flex justify-end gap-2">
        <button
          ref={stopButton}
          type="button"
          onClick={running ? stop : onClose}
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
