import type { ReactNode } from "react";
import { cancelProcessing } from "../recording/cancelRecordingProcessing";
import { ListeningIndicator } from "../recording/ListeningIndicator";
import { ModePill } from "../recording/ModePill";
import { TEXTS } from "../recording/recordingTexts";
import { useLiveTranscription } from "../recording/useLiveTranscription";
import { useAppStore } from "../stores/useAppStore";

// The home view's frame until its panes arrive: the header cell with the account menu, which
// the shell hands in, the mode chip, and the live transcript as a plain list.
export function HomeView({ accountMenu }: { accountMenu?: ReactNode }) {
  const { segments, isProcessing } = useLiveTranscription();
  const isRecording = useAppStore((s) => s.isRecording);
  return (
    <section aria-label="Hem" className="flex h-full flex-col">
      <header className="flex h-20 shrink-0 items-center justify-between border-b px-6">
        <h1 className="font-display text-xl font-semibold text-ink">Hem</h1>
        <div className="flex items-center gap-3">
          {isRecording && <ListeningIndicator />}
          <ModePill />
          {accountMenu}
        </div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        {isProcessing && !isRecording && (
          <div className="mb-3 flex items-center gap-3 text-sm text-ink-soft" data-testid="finishing-notice">
            <button
              type="button"
              className="rounded-md border px-3 py-1 text-sm hover:bg-paper-dim"
              onClick={() => void cancelProcessing()}
            >
              {TEXTS.cancel}
            </button>
          </div>
        )}
        <ul className="space-y-1" data-testid="live-segments">
          {segments.map((segment, index) => (
            <li key={`${segment.timestamp}-${index}`} className="text-sm" data-speaker={segment.speaker}>
              <span className="mr-2 font-semibold text-ink-soft">{segment.speaker}</span>
              <span className="text-ink">{segment.text}</span>
            </li>
          ))}
        </ul>
      </div>
    </section>
  );
}
