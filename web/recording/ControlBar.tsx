import { Mic, Settings } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { captureEvent } from "../analytics/telemetry";
import { useResumePendingCloudJobs } from "../cloud/useResumePendingCloudJobs";
import { useAppStore } from "../stores/useAppStore";
import { cn } from "../ui/cn";
import { useAudioLevelStore } from "./audioLevelStore";
import { elapsedSeconds, formatElapsed, HEARTBEAT_INTERVAL_MS, TIMER_INTERVAL_MS } from "./elapsed";
import { LevelMeters } from "./LevelMeters";
import { LevelWatch } from "./levelWatch";
import { pulseClass, setRecordingBeat, useRecordingBeat } from "./recordingBeat";
import { TEXTS } from "./recordingTexts";
import { getRecordingSession, useRecordingSession } from "./recordingSession";
import { useAfterStopListeners } from "./useAfterStopListeners";
import { pageCapture } from "./pageCapture";

// The recording's start time and its timer, while isRecording holds. The timer is a component of
// its own, so that its tick draws only its text (and the beat of what pulses).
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
      setRecordingBeat(seconds);
    };
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, TIMER_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
      setRecordingBeat(null);
    };
  }, [isRecording]);

  return elapsed;
}

function RecordingTimer({ isRecording }: { isRecording: boolean }) {
  const elapsed = useRecordingClock(isRecording);
  return (
    <span className="font-mono text-sm text-ink" data-testid="recording-timer">
      {formatElapsed(elapsed)}
    </span>
  );
}

function RecordingStatus({ isRecording }: { isRecording: boolean }) {
  const odd = useRecordingBeat((s) => s.odd);
  return (
    // A new element for each state: WebKit may keep the old word painted under a pulsing one.
    <span
      key={isRecording ? "recording" : "ready"}
      className={cn("text-xs font-medium", isRecording ? ["text-red-600", pulseClass(odd)] : "text-ink-muted")}
      data-testid="recording-status"
    >
      {isRecording ? TEXTS.statusRecording : TEXTS.statusReady}
    </span>
  );
}

// The heartbeat of the recording's marker and the watch of its levels, while isRecording holds.
function useRecordingWatch(isRecording: boolean) {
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
}

// The strip under the views: start and stop, the timer, the two levels and the way to the
// sources' settings.
export function ControlBar({ onViewChange }: { onViewChange: (view: "settings") => void }) {
  const session = useRecordingSession();
  const isRecording = useAppStore((s) => s.isRecording);
  const micMissing = useAppStore((s) => s.micMissing);
  useEffect(() => useAudioLevelStore.getState().initListener(), []);
  useRecordingWatch(isRecording);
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
        <RecordingStatus isRecording={isRecording} />
        <RecordingTimer isRecording={isRecording} />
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
        <LevelMeters isRecording={isRecording} />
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
