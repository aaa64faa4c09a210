import { Cloud, HardDrive, Loader2, ShieldAlert } from "lucide-react";
import { captureEvent } from "../analytics/telemetry";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { cn } from "../ui/cn";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../ui/DropdownMenu";
import { chooseMode, highlightedEntry, modePill } from "./modePill";
import { TEXTS } from "./recordingTexts";

const looks = {
  recording: "animate-pulse border-red-300 bg-red-50 text-red-700",
  processing: "border-brand/30 bg-brand/10 text-brand",
  offline: "border-amber-300 bg-amber-50 text-amber-800 hover:bg-amber-100",
  normal: "border-green-300 bg-green-50 text-green-800 hover:bg-green-100",
} as const;

// The recording mode chip, with the menu that switches between cloud and local.
export function ModePill() {
  const isRecording = useAppStore((s) => s.isRecording);
  const uploadStatus = useAppStore((s) => s.uploadStatus);
  const processingStatus = useAppStore((s) => s.processingStatus);
  const isOnline = useAppStore((s) => s.isOnline);
  const effectiveMode = useAppStore((s) => s.effectiveMode);
  const isProcessing = useTranscriptionStore((s) => s.isProcessing);
  const recordingMode = useSettingsStore((s) => s.recordingMode);
  const signedIn = useAuthStore((s) => s.isSignedIn);
  const view = modePill({
    isRecording,
    isProcessing,
    uploadStatus,
    processingStatus,
    isOnline,
    recordingMode,
    signedIn,
    effectiveMode,
  });

  const choose = (entry: "cloud" | "local") => {
    const app = useAppStore.getState();
    const choice = chooseMode(entry, {
      recordingMode: useSettingsStore.getState().recordingMode,
      isOnline: app.isOnline,
    });
    if (choice.cloudEnabled) captureEvent("cloud_model_enabled", { source: "mode_pill" });
    useSettingsStore.getState().setRecordingMode(choice.recordingMode);
    app.setEffectiveMode(choice.effectiveMode);
  };

  const icon =
    view.state === "recording" ? (
      <span className="relative flex h-2 w-2">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-red-500 opacity-75" />
        <span className="relative inline-flex h-2 w-2 rounded-full bg-red-600" />
      </span>
    ) : view.state === "processing" ? (
      <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
    ) : view.state === "offline" ? (
      <ShieldAlert className="h-3.5 w-3.5" aria-hidden />
    ) : view.shownMode === "local" ? (
      <HardDrive className="h-3.5 w-3.5" aria-hidden />
    ) : (
      <Cloud className="h-3.5 w-3.5" aria-hidden />
    );
  const chip = cn(
    "inline-flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs font-medium",
    looks[view.state],
  );

  if (!view.opensMenu) {
    return (
      <span className={chip} data-testid="mode-pill" data-state={view.state}>
        {icon}
        {view.label}
      </span>
    );
  }
  const highlighted = highlightedEntry(recordingMode);
  return (
    <DropdownMenu>
      <DropdownMenuTrigger className={chip} data-testid="mode-pill" data-state={view.state}>
        {icon}
        {view.label}
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-72">
        <DropdownMenuLabel>
          <div className="font-semibold text-ink">{TEXTS.modeMenuTitle}</div>
          <div className="text-xs font-normal text-ink-muted">{TEXTS.modeMenuLine}</div>
        </DropdownMenuLabel>
        <DropdownMenuSeparator />
        <DropdownMenuItem
          onSelect={() => choose("cloud")}
          className={cn("flex-col items-start", highlighted === "cloud" && "bg-paper-dim")}
          data-highlighted-entry={highlighted === "cloud" || undefined}
        >
          <span className="font-medium">{TEXTS.modeCloud}</span>
          <span className="text-xs text-ink-muted">{TEXTS.modeCloudLine}</span>
        </DropdownMenuItem>
        <DropdownMenuItem
          onSelect={() => choose("local")}
          className={cn("flex-col items-start", highlighted === "local" && "bg-paper-dim")}
          data-highlighted-entry={highlighted === "local" || undefined}
        >
          <span className="font-medium">{TEXTS.modeLocal}</span>
          <span className="text-xs text-ink-muted">{TEXTS.modeLocalLine}</span>
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
