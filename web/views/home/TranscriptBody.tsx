import { Cloud, Info, Loader2, Monitor, Sparkles } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { ListeningIndicator } from "../../recording/ListeningIndicator";
import type { Pane } from "../../stores/panelLayout";
import { useAppStore } from "../../stores/useAppStore";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";
import { Button } from "../../ui/Button";
import { HistoryBanner } from "./HistoryBanner";
import type { HomeDerived } from "./homeDerived";
import { cloudStatusText } from "./homeFormat";
import { useHomeViewStore } from "./homeViewStore";
import { SourceSwitch } from "./SourceSwitch";
import { ParticipantsRow } from "./speakers";
import { TranscriptParagraphs, TranscriptTurns } from "./TranscriptTurns";

// Under this distance from the bottom the body counts as at its end, and keeps following it.
export const AT_END_PX = 150;

export interface TranscriptBodyProps {
  derived: HomeDerived;
  finishing: boolean;
  localFallback: boolean;
  collapsed: Pane | null;
  onCloseHistory(): void;
  onCancelFinishing(): void;
}

const badgeClass =
  "mb-4 inline-flex items-center gap-1.5 rounded-full bg-paper-dim px-2.5 py-0.5 text-xs font-medium text-ink-soft";

export function TranscriptBody({
  derived,
  finishing,
  localFallback,
  collapsed,
  onCloseHistory,
  onCancelFinishing,
}: TranscriptBodyProps) {
  const activeJob = useAppStore((s) => s.activeJob);
  const fromHistory = useAppStore((s) => s.activeJobFromHistory);
  const isRecording = useAppStore((s) => s.isRecording);
  const processingStatus = useAppStore((s) => s.processingStatus);
  const effectiveMode = useAppStore((s) => s.effectiveMode);
  const segments = useTranscriptionStore((s) => s.segments);
  const isProcessing = useTranscriptionStore((s) => s.isProcessing);
  const pauseBreakMs = useSettingsStore((s) => s.pauseBreakMs);
  const transcriptSource = useHomeViewStore((s) => s.transcriptSource);
  const setTranscriptSource = useHomeViewStore((s) => s.setTranscriptSource);

  const body = useRef<HTMLDivElement>(null);
  const saved = useRef({ top: 0, atEnd: true });

  // New text, or the end of the finishing: follow the end.
  const cloudTranscript = activeJob?.cloud_transcript;
  const cloudSegments = activeJob?.cloud_segments;
  useEffect(() => {
    const element = body.current;
    if (!element || element.offsetParent === null) return;
    element.scrollTo({ top: element.scrollHeight, behavior: "smooth" });
  }, [segments, cloudTranscript, cloudSegments, transcriptSource, isProcessing]);

  // A pane folded or unfolded: back to where the reader was, or to the end they were following.
  useLayoutEffect(() => {
    const element = body.current;
    if (!element || collapsed === "transcript") return;
    element.scrollTop = saved.current.atEnd ? element.scrollHeight : saved.current.top;
  }, [collapsed]);

  // The turns before the end of a just opened meeting are in: stay at the end it was scrolled to.
  const onTurnsCompleted = useCallback(() => {
    const element = body.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, []);

  const onScroll = () => {
    const element = body.current;
    if (!element || element.offsetParent === null) return;
    saved.current = {
      top: element.scrollTop,
      atEnd: element.scrollHeight - element.scrollTop - element.clientHeight < AT_END_PX,
    };
  };

  const empty = activeJob === null && derived.shownSegments.length === 0;
  return (
    <div ref={body} onScroll={onScroll} data-testid="transcript-body" className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto w-full max-w-3xl px-6 py-6">
        {activeJob && fromHistory && <HistoryBanner recording={activeJob} onClose={onCloseHistory} />}
        {derived.sourceChoiceOffered && <SourceSwitch value={transcriptSource} onChange={setTranscriptSource} />}
        {empty ? (
          isRecording ? (
            <div className="flex min-h-[50vh] items-center justify-center" data-testid="listening-centre">
              <ListeningIndicator />
            </div>
          ) : (
            <div
              className="flex min-h-[50vh] flex-col items-center justify-center gap-3 text-center"
              data-testid="empty-state"
            >
              <Sparkles size={40} className="text-ink-muted opacity-30" aria-hidden="true" />
              <p className="font-display text-lg font-semibold text-ink-soft">Redo för mötet</p>
              <p className="text-sm text-ink-muted">Starta inspelningen för att se transkribering i realtid.</p>
            </div>
          )
        ) : derived.cloudTextOnly ? (
          <div data-testid="live-segments" data-layout="paragraphs">
            {!derived.sourceChoiceOffered && (
              <span className={badgeClass}>
                <Cloud size={12} aria-hidden="true" />
                KB-Whisper Large
              </span>
            )}
            <TranscriptParagraphs paragraphs={derived.paragraphs ?? []} segments={derived.shownSegments} />
          </div>
        ) : (
          <div data-testid="live-segments" data-layout="turns">
            {localFallback && (
              <span className={badgeClass}>
                <Monitor size={12} aria-hidden="true" />
                Lokalt (molnet ej tillgängligt)
              </span>
            )}
            {derived.hasSpeakerTurns && <ParticipantsRow />}
            <TranscriptTurns
              turns={derived.displayTurns}
              segments={derived.shownSegments}
              pauseBreakMs={pauseBreakMs}
              onCompleted={onTurnsCompleted}
            />
          </div>
        )}
        {isRecording && derived.shownSegments.length > 0 && (
          <div className="mt-4">
            <ListeningIndicator />
          </div>
        )}
        {activeJob === null && !isRecording && processingStatus === "PROCESSING" && (
          <p className="mt-4 flex items-center gap-2 text-sm text-ink-soft" data-testid="cloud-status">
            <Loader2 size={14} className="animate-spin" aria-hidden="true" />
            {cloudStatusText(effectiveMode, processingStatus)}
          </p>
        )}
        {!isRecording && processingStatus === "COMPLETED" && activeJob?.cloud_job_id && (
          <p className="mt-4 flex items-center gap-1.5 text-xs text-ink-muted">
            <Info size={12} aria-hidden="true" />
            Ljud raderas automatiskt om 24 h (GDPR)
          </p>
        )}
        {finishing && (
          <div className="mt-4 flex items-center gap-3 text-sm text-ink-soft" data-testid="finishing-notice">
            <Loader2 size={14} className="animate-spin" aria-hidden="true" />
            <span>Slutför transkribering... vänta</span>
            <Button variant="outline" size="sm" className="h-7 px-2.5" onClick={onCancelFinishing}>
              Avbryt
            </Button>
          </div>
        )}
        <div className="h-10" data-testid="transcript-end" aria-hidden="true" />
      </div>
    </div>
  );
}
