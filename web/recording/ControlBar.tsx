import { Mic, Settings } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { captureEvent } from "../analytics/telemetry";
import { useResumePendingCloudJobs } from "../cloud/useResumePendingCloudJobs";
import { useAppStore } from "../stores/useAppStore";
import { cn } from "../ui/cn";
import { useAudioLevels, useAudioLevelStore } from "./audioLevelStore";
import {
  elapsedSeconds,
  formatElapsed,
  HEARTBEAT_INTERVAL_MS,
  LEVEL_ANIMATION_MS,
  levelFill,
  TIMER_INTERVAL_MS,
} from "./elapsed";
import { LevelWatch } from "./levelWatch";
import { TEXTS } from "./recordingTexts";
import { getRecordingSession, useRecordingSession } from "./recordingSession";
import { useAfterStopListeners } from "./useAfterStopListeners";
import { pageCapture } from "./pageCapture";

function LevelBar({
  label,
  level,
  isRecording,
  colour,
}: {
  label: string;
  level: number;
  isRecording: boolean;
  colour: string;
}) {
  const fill = levelFill(level, isRecording);
  return (
    <div className="flex flex-col items-center gap-1" data-testid={`level-${label.toLowerCase()}`} data-fill={fill}>
      <div className="relative h-6 w-1.5 overflow-hidden rounded-full bg-line">
        <div
          className={cn("absolute bottom-0 left-0 w-full rounded-full", isRecording ? colour : "bg-ink-muted/30")}
          style={{ height: `${fill}%`, transition: `height ${LEVEL_ANIMATION_MS}ms ease-out` }}
        />
      </div>
      <span className="text-[10px] text-ink-muted">{label}</span>
    </div>
  );
}

// The recording's start time, its timer and its watch of the levels, while isRecording holds.
function useRecordingClock(isRecording: boolean) {
  const [elapsed, setElapsed] = useState(0);
  const startRef = useRef<number | null>(null);

  useEffect(() => {
    const session = getRecordingSession();
    session.bar.began = (at) => {
      startRef.current = at;
      session.elapsed.current = 0;
      setElapsed(0);
    };
    session.bar.ended = () => {
      startRef.current = null;
    };
  }, []);

  useEffect(() => {
    if (!isRecording) return;
    const session = getRecordingSession();
    const start = startRef.current ?? Date.now();
    startRef.current = start;
    const tick = () => {
      const seconds = elapsedSeconds(start, Date.now());
      session.elapsed.current = seconds;
      setElapsed(seconds);
    };
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, TIMER_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [isRecording]);

  useEffect(() => {
    if (!isRecording) return;
    const heartbeat = setInterval(() => getRecordingSession().marker.heartbeat(), HEARTBEAT_INTERVAL_MS);
    return () => clearInterval(heartbeat);
  }, [isRecording]);

  useEffect(() => {
    if (!isRecording) return;
    const mode = useAppStore.getState().cloudStreamingActive ? "cloud" : "local";
    const watch = new LevelWatch(Date.now(), mode, {
      capture: pageCapture,
      warn: (text, duration) => void toast.warning(text, { duration }),
    });
    const unsubscribe = useAudioLevelStore.subscribe((s) => watch.onLevels(s.mic, s.system, Date.now()));
    return () => {
      unsubscribe();
      watch.end(Date.now());
    };
  }, [isRecording]);

  return elapsed;
}

// The strip under the views: start and stop, the timer, the two levels and the way to the
// sources' settings.
export function ControlBar({ onViewChange }: { onViewChange: (view: "settings") => void }) {
  const session = useRecordingSession();
  const isRecording = useAppStore((s) => s.isRecording);
  const micMissing = useAppStore((s) => s.micMissing);
  const { mic, system } = useAudioLevels();
  const elapsed = useRecordingClock(isRecording);
  useResumePendingCloudJobs();
  useAfterStopListeners();

  const openSettings = () => {
    captureEvent("settings_opened");
    onViewChange("settings");
  };

  return (
    <div
      className="relative flex h-24 shrink-0 items-center border-t bg-white px-6 shadow-[0_-4px_12px_rgba(0,0,0,0.04)]"
      data-testid="control-bar"
      data-recording={isRecording}
    >
      <div className="flex min-w-[120px] flex-col">
        {/* A new element for each state: WebKit may keep the old word painted under a pulsing one. */}
        <span
          key={isRecording ? "recording" : "ready"}
          className={cn("text-xs font-medium", isRecording ? "animate-pulse text-red-600" : "text-ink-muted")}
          data-testid="recording-status"
        >
          {isRecording ? TEXTS.statusRecording : TEXTS.statusReady}
        </span>
        <span className="font-mono text-sm text-ink" data-testid="recording-timer">
          {formatElapsed(elapsed)}
        </span>
        {isRecording && micMissing && (
          <span className="text-xs font-medium text-amber-700" role="status" data-testid="mic-missing">
            {TEXTS.micMissing}
          </span>
        )}
      </div>
      <button
        type="button"
        aria-label={isRecording ? "Stoppa inspelningen" : "Starta inspelningen"}
        data-testid="record-button"
        onClick={() => void session.toggle.toggle()}
        className={cn(
          "absolute top-1/2 flex h-16 w-16 -translate-y-1/2 items-center justify-center rounded-full transition-transform hover:scale-105 active:scale-95",
          isRecording
            ? "border-4 border-white bg-red-600 text-white ring-4 ring-red-300"
            : "border-2 border-green-600 bg-green-50 text-green-700",
        )}
        style={{ left: "calc(50vw - 16rem)" }}
      >
        <Mic className="h-6 w-6" aria-hidden />
      </button>
      <div className="ml-auto flex items-center gap-4">
        <div className="flex items-end gap-2">
          <LevelBar label={TEXTS.micLabel} level={mic} isRecording={isRecording} colour="bg-brand" />
          <LevelBar label={TEXTS.sysLabel} level={system} isRecording={isRecording} colour="bg-verified" />
        </div>
        <button
          type="button"
          onClick={openSettings}
          className="inline-flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs text-ink-soft hover:bg-paper-dim"
        >
          <Settings className="h-3.5 w-3.5" aria-hidden />
          {TEXTS.sourcesChip}
        </button>
      </div>
    </div>
  );
}
