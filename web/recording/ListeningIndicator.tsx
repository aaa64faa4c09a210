import { TEXTS } from "./recordingTexts";

// A red dot with a pinging halo while a recording runs.
export function ListeningIndicator() {
  return (
    <span className="inline-flex items-center gap-2 text-xs text-ink-muted" data-testid="listening-indicator">
      <span className="relative flex h-2.5 w-2.5">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-red-500 opacity-75" />
        <span className="relative inline-flex h-2.5 w-2.5 rounded-full bg-red-600" />
      </span>
      {TEXTS.listening}
    </span>
  );
}
