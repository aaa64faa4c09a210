import { FileText, Sparkles } from "lucide-react";
import { lazy, Suspense, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { aiGeneratedAttribute, withAiNotice } from "../../export/aiMarking";
import { parseExportAnalysis, withoutExtension } from "../../export/exportSource";
import type { ExportMeeting, PendingMeeting } from "../../export/exportTypes";
import { pendingMeeting } from "../../export/pendingMeeting";
import { cancelProcessing } from "../../recording/cancelRecordingProcessing";
import { useLiveTranscription } from "../../recording/useLiveTranscription";
import { isCloudMode } from "../../stores/constants";
import { clampSplit } from "../../stores/panelLayout";
import { useMeetingTaskRunning } from "../../stores/meetingWork";
import { usePanelLayoutStore } from "../../stores/panelLayoutStore";
import { closeShownRecording } from "../../stores/shownRecording";
import { useAppStore } from "../../stores/useAppStore";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { cn } from "../../ui/cn";
import { CollapsedPanelStrip } from "../panes/PanelCollapseButton";
import { PanelSplitter } from "../panes/PanelSplitter";
import { linesToText } from "../../transcript/transcriptText";
import { createMinutes, retranscribe, retranscribeItems, useFollowCloudJob } from "./cloudActions";
import { cloudStatusText, minutesHint } from "./homeFormat";
import { resetHomeView } from "./homeViewStore";
import { MinutesBody, MinutesHeader } from "./MinutesPane";
import { shownMinutes } from "./shownMinutes";
import { nameSpeakersAgain, nameSpeakersAgainOffered, useSpeakerNamesSync } from "./speakers";
import { TranscriptBody } from "./TranscriptBody";
import { TranscriptHeader } from "./TranscriptHeader";
import { useCopyMarker } from "./useCopyMarker";
import { useHomeDerived } from "./useHomeDerived";
import { useShownRecordingSegments } from "./useShownRecordingSegments";
import { usePaneFocus } from "./usePaneFocus";
import { useWidth } from "./useWidth";

// The export dialog and its renderers load when the dialog is first opened, not with the view.
const ExportDialog = lazy(() => import("../../export/ExportDialog").then((m) => ({ default: m.ExportDialog })));

// The home view: the transcript of the meeting shown beside its minutes.
export function DashboardView({ accountMenu }: { accountMenu?: ReactNode }) {
  // Each visit starts from the stores: this runs before the effects below read the view's state.
  useLayoutEffect(() => resetHomeView(), []);
  const { isProcessing } = useLiveTranscription();
  useSpeakerNamesSync();
  useFollowCloudJob();
  useShownRecordingSegments();

  const [rootElement, setRootElement] = useState<HTMLElement | null>(null);
  const width = useWidth(rootElement);
  const [dragging, setDragging] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const { copied, copy } = useCopyMarker();

  const split = usePanelLayoutStore((s) => s.split);
  const collapsed = usePanelLayoutStore((s) => s.collapsed);
  usePaneFocus(rootElement, collapsed);
  const activeJob = useAppStore((s) => s.activeJob);
  const analysisData = useAppStore((s) => s.analysisData);
  const uploadedJobId = useAppStore((s) => s.uploadedJobId);
  const processingStatus = useAppStore((s) => s.processingStatus);
  const jobFailure = useAppStore((s) => s.errorMessage);
  const isRecording = useAppStore((s) => s.isRecording);
  const effectiveMode = useAppStore((s) => s.effectiveMode);
  const cloudStreamingActive = useAppStore((s) => s.cloudStreamingActive);
  const recordingMode = useSettingsStore((s) => s.recordingMode);
  const autoAnalyze = useSettingsStore((s) => s.autoAnalyze);
  // The flags of the meeting on screen: another meeting's request does not hide this one's minutes.
  const shownId = activeJob?.id ?? null;
  const minutesRunning = useMeetingTaskRunning(shownId, "minutes");
  const retranscribing = useMeetingTaskRunning(shownId, "retranscribe");
  const identifying = useMeetingTaskRunning(shownId, "identify");
  const derived = useHomeDerived();

  const minutes = useMemo(() => shownMinutes(analysisData), [analysisData]);
  const minutesForExport = useMemo(() => (minutes ? parseExportAnalysis(JSON.stringify(minutes)) : null), [minutes]);
  const hasSegments = derived.shownSegments.length > 0;
  const finishing = isProcessing && !isRecording && processingStatus !== "PROCESSING";
  const localFallback = isCloudMode(recordingMode) && !cloudStreamingActive && isRecording;
  const minutesShown = minutes !== null && !minutesRunning;

  const copyMinutesPart = (which: "summary" | "decisions" | "actions", button: HTMLButtonElement) => {
    if (!minutes) return;
    const text = which === "summary" ? minutes.summary : minutes[which].join("\n");
    void copy(withAiNotice(text), which, button);
  };
  const exportMeetings = (): PendingMeeting[] => {
    const meeting: ExportMeeting = {
      createdAt: activeJob?.created_at ?? new Date().toISOString(),
      lines: derived.displayLines,
      analysis: minutesForExport,
    };
    if (activeJob?.filename) meeting.fallbackTitle = withoutExtension(activeJob.filename);
    return [pendingMeeting(meeting)];
  };

  const transcriptStyle = collapsed === null ? { width: `${clampSplit(split, width || undefined) * 100}%` } : undefined;
  const items = retranscribeItems(derived);
  return (
    <section
      ref={setRootElement}
      aria-label="Hem"
      data-dragging={dragging ? "true" : undefined}
      className={cn("flex h-full min-h-0 w-full overflow-hidden", dragging && "cursor-col-resize select-none")}
    >
      <h1 className="sr-only">Hem</h1>
      {collapsed === "transcript" && <CollapsedPanelStrip pane="transcript" icon={FileText} />}
      <div
        id="transcript-panel"
        hidden={collapsed === "transcript"}
        style={transcriptStyle}
        className={cn(
          "min-w-0 flex-col bg-white",
          collapsed === "transcript" ? "hidden" : "flex",
          collapsed === "protocol" && "flex-1",
        )}
      >
        <TranscriptHeader
          showCopy={hasSegments}
          copied={copied === "transcript"}
          onCopy={(button) => void copy(linesToText(derived.displayLines), "transcript", button)}
          showExport={derived.displayLines.length > 0 || minutesForExport !== null}
          exportDisabled={isRecording || isProcessing}
          // The button keeps the focus: the dialog gives it back there when it closes.
          onExport={() => setExportOpen(true)}
          retranscribeItems={items}
          nameAgain={nameSpeakersAgainOffered(derived, isRecording)}
          actionsBusy={retranscribing || identifying}
          hasCloudContent={derived.hasCloudContent}
          onRetranscribe={(separate) => void retranscribe(separate)}
          onNameAgain={() => void nameSpeakersAgain()}
          accountMenu={collapsed === "protocol" ? accountMenu : undefined}
        />
        <TranscriptBody
          derived={derived}
          finishing={finishing}
          localFallback={localFallback}
          collapsed={collapsed}
          onCloseHistory={closeShownRecording}
          onCancelFinishing={() => void cancelProcessing()}
        />
      </div>
      {collapsed === null && (
        <PanelSplitter
          container={rootElement}
          containerWidth={width}
          split={clampSplit(split, width || undefined)}
          controls="transcript-panel"
          onDraggingChange={setDragging}
        />
      )}
      <div
        data-testid="protocol-panel"
        hidden={collapsed === "protocol"}
        {...aiGeneratedAttribute(minutesShown)}
        className={cn("min-w-0 flex-1 flex-col bg-paper/60", collapsed === "protocol" ? "hidden" : "flex")}
      >
        <MinutesHeader accountMenu={collapsed === "protocol" ? undefined : accountMenu} />
        <MinutesBody
          minutes={minutesShown ? minutes : null}
          running={minutesRunning}
          followed={
            uploadedJobId
              ? {
                  text: cloudStatusText(effectiveMode, processingStatus, jobFailure),
                  failed: processingStatus === "FAILED",
                }
              : null
          }
          placeholderHint={minutesHint({ isRecording, cloudStreamingActive, autoAnalyze, hasSegments })}
          offerCreate={!isRecording && !isProcessing && hasSegments}
          offerAgain={!minutesRunning && minutes !== null && hasSegments && !isRecording && !isProcessing}
          copied={copied}
          onCopy={copyMinutesPart}
          onCreate={() => void createMinutes()}
        />
      </div>
      {collapsed === "protocol" && <CollapsedPanelStrip pane="protocol" icon={Sparkles} />}
      {exportOpen && (
        <Suspense fallback={null}>
          <ExportDialog
            isOpen={exportOpen}
            onClose={() => setExportOpen(false)}
            scope="current"
            count={1}
            transcriptCount={derived.displayLines.length > 0 ? 1 : 0}
            analysisCount={minutesForExport ? 1 : 0}
            meetings={exportMeetings()}
          />
        </Suspense>
      )}
    </section>
  );
}
