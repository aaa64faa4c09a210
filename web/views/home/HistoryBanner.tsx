import { History } from "lucide-react";
import type { Recording } from "../../stores/types";
import { Button } from "../../ui/Button";
import { formatDuration, historyDay } from "./homeFormat";

// Over a recording opened from the library: its day and length, and "Stäng".
export function HistoryBanner({ recording, onClose }: { recording: Recording; onClose(): void }) {
  return (
    <div
      data-testid="history-banner"
      className="mb-6 flex items-center gap-3 rounded-lg border border-line bg-paper px-4 py-2.5 text-sm text-ink-soft"
    >
      <History size={16} aria-hidden="true" className="shrink-0" />
      <span data-testid="history-banner-text">
        {historyDay(recording.created_at)} • {formatDuration(recording.duration_sec)}
      </span>
      <Button variant="ghost" size="sm" className="ml-auto h-7 px-2" onClick={onClose}>
        Stäng
      </Button>
    </div>
  );
}
