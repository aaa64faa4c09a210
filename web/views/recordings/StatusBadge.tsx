import { CloudUpload, Cloud, FileAudio, FileText, Loader2 } from "lucide-react";
import { cn } from "../../ui/cn";
import type { Badge, BadgeIcon, BadgeTone } from "./recordingBadges";

const tones: Record<BadgeTone, string> = {
  muted: "bg-paper-dim text-ink-muted",
  verified: "bg-verified/10 text-verified",
  brand: "bg-brand/10 text-brand",
  ochre: "bg-ochre-soft text-ochre",
};

function Icon({ icon }: { icon: BadgeIcon }) {
  const size = "size-3 shrink-0";
  switch (icon) {
    case "audio":
      return <FileAudio className={size} aria-hidden />;
    case "text":
      return <FileText className={size} aria-hidden />;
    case "spinner":
      return <Loader2 className={cn(size, "animate-spin")} aria-hidden />;
    case "cloud":
      return <Cloud className={size} aria-hidden />;
    case "cloud-upload":
      return <CloudUpload className={size} aria-hidden />;
    case "cloud-upload-pulse":
      return <CloudUpload className={cn(size, "animate-pulse")} aria-hidden />;
  }
}

export function StatusBadge({ badge }: { badge: Badge }) {
  return (
    <span
      title={badge.title}
      data-tone={badge.tone}
      // A two-word label takes a second line in a narrow column rather than being cut.
      className={cn(
        "inline-flex min-w-0 items-center gap-1 rounded-xl px-1.5 py-0.5 text-xs font-medium leading-tight",
        tones[badge.tone],
      )}
    >
      <Icon icon={badge.icon} />
      <span className="min-w-0">{badge.label}</span>
    </span>
  );
}
