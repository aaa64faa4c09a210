import { Cloud, Monitor, type LucideIcon } from "lucide-react";
import { cn } from "../../ui/cn";
import type { TranscriptSource } from "./homeViewStore";

const choices: readonly { source: TranscriptSource; label: string; icon: LucideIcon }[] = [
  { source: "local", label: "Lokal", icon: Monitor },
  { source: "cloud", label: "KB-Whisper Large", icon: Cloud },
];

// The choice between the local and the cloud transcript of one recording.
export function SourceSwitch({
  value,
  onChange,
}: {
  value: TranscriptSource;
  onChange(source: TranscriptSource): void;
}) {
  return (
    <div role="group" aria-label="Transkriptionens källa" className="mb-5 flex gap-2" data-testid="source-switch">
      {choices.map(({ source, label, icon: Icon }) => (
        <button
          key={source}
          type="button"
          aria-pressed={value === source}
          onClick={() => onChange(source)}
          className={cn(
            "inline-flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs font-medium transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand",
            value === source
              ? "border-brand bg-brand text-white"
              : "border-line bg-white text-ink-soft hover:bg-paper-dim",
          )}
        >
          <Icon size={12} aria-hidden="true" />
          {label}
        </button>
      ))}
    </div>
  );
}
