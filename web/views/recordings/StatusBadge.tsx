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
  const size = "size-3";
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
      className={cn(
        "inline-flex items-center gap-1 whitespace-nowrap rounded-full px-2 py-0.5 text-xs font-medium",
        tones[badge.tone],
      )}
    >
      <Icon icon={badge.icon} />
      {badge.label}
    </span>
  );
}
