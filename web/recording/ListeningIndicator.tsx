import { RecordingDot } from "./RecordingDot";
import { TEXTS } from "./recordingTexts";

// A red dot with a pinging halo while a recording runs.
export function ListeningIndicator() {
  return (
    <span className="inline-flex items-center gap-2 text-xs text-ink-muted" data-testid="listening-indicator">
      <RecordingDot size="h-2.5 w-2.5" />
      {TEXTS.listening}
    </span>
  );
}
