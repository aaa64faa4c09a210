import { Loader2, ShieldAlert } from "lucide-react";
import type { ReactNode } from "react";
import { captureEvent } from "../analytics/telemetry";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { cn } from "../ui/cn";
import { useDismissableMenu } from "../ui/useDismissableMenu";
import { chooseMode, highlightedEntry, modePill } from "./modePill";
import { pulseClass, useRecordingBeat } from "./recordingBeat";
import { RecordingDot } from "./RecordingDot";
import { TEXTS } from "./recordingTexts";

const looks = {
  recording: "border-red-300 bg-red-50 text-red-700",
  processing: "border-brand/30 bg-brand/10 text-brand",
  offline: "border-amber-300 bg-amber-50 text-amber-800 hover:bg-amber-100",
  normal: "border-green-300 bg-green-50 text-green-800 hover:bg-green-100",
} as const;

// The hard-drive and cloud icons, drawn here as 14 px line icons in the text's colour: the icon
// library's own copies would become chunks of their own, shared with a later view, that the
// first view would have to fetch.
function LineIcon({ children }: { children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 24 24"
      className="h-3.5 w-3.5"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
    >
      {children}
    </svg>
  );
}

function CloudIcon() {
  return (
    <LineIcon>
      <path d="M17.5 19H9a7 7 0 1 1 6.71-9h1.79a4.5 4.5 0 1 1 0 9Z" />
    </LineIcon>
  );
}

function HardDriveIcon() {
  return (
    <LineIcon>
      <line x1="22" x2="2" y1="12" y2="12" />
      <path d="M5.45 5.11 2 12v6a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2v-6l-3.45-6.89A2 2 0 0 0 16.76 4H7.24a2 2 0 0 0-1.79 1.11z" />
      <line x1="6" x2="6.01" y1="16" y2="16" />
      <line x1="10" x2="10.01" y1="16" y2="16" />
    </LineIcon>
  );
}

// The recording mode chip, with the menu that switches between cloud and local. The menu is a
// small one of its own: the chip is on the first view, which loads no menu library.
export function ModePill() {
  const { open, setOpen, root, trigger } = useDismissableMenu();
  const isRecording = useAppStore((s) => s.isRecording);
  const uploadStatus = useAppStore((s) => s.uploadStatus);
  const processingStatus = useAppStore((s) => s.processingStatus);
  const isOnline = useAppStore((s) => s.isOnline);
  const effectiveMode = useAppStore((s) => s.effectiveMode);
  const isProcessing = useTranscriptionStore((s) => s.isProcessing);
  const recordingMode = useSettingsStore((s) => s.recordingMode);
  const signedIn = useAuthStore((s) => s.isSignedIn);
  const odd = useRecordingBeat((s) => s.odd);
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

  const opensMenu = view.opensMenu;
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
      <RecordingDot size="h-2 w-2" />
    ) : view.state === "processing" ? (
      <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
    ) : view.state === "offline" ? (
      <ShieldAlert className="h-3.5 w-3.5" aria-hidden />
    ) : view.shownMode === "local" ? (
      <HardDriveIcon />
    ) : (
      <CloudIcon />
    );
  const chip = cn(
    "inline-flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-full border px-3 py-1 text-xs font-medium",
    looks[view.state],
    view.state === "recording" && pulseClass(odd),
  );

  if (!opensMenu) {
    return (
      <span className={chip} data-testid="mode-pill" data-state={view.state}>
        {icon}
        {view.label}
      </span>
    );
  }
  const highlighted = highlightedEntry(recordingMode);
  const entry = (mode: "cloud" | "local", name: string, line: string) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        setOpen(false);
        choose(mode);
      }}
      className={cn(
        "flex w-full flex-col items-start rounded-md px-3 py-2 text-left hover:bg-paper-dim",
        highlighted === mode && "bg-paper-dim",
      )}
      data-highlighted-entry={highlighted === mode || undefined}
    >
      <span className="text-sm font-medium text-ink">{name}</span>
      <span className="text-xs text-ink-muted">{line}</span>
    </button>
  );
  return (
    <div ref={root} className="relative">
      <button
        ref={trigger}
        type="button"
        className={chip}
        data-testid="mode-pill"
        data-state={view.state}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        {icon}
        {view.label}
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 z-50 mt-2 w-72 rounded-lg border border-line bg-paper p-1 shadow-lg"
        >
          <div className="px-3 py-2">
            <div className="text-sm font-semibold text-ink">{TEXTS.modeMenuTitle}</div>
            <div className="text-xs text-ink-muted">{TEXTS.modeMenuLine}</div>
          </div>
          <div className="my-1 h-px bg-line" />
          {entry("cloud", TEXTS.modeCloud, TEXTS.modeCloudLine)}
          {entry("local", TEXTS.modeLocal, TEXTS.modeLocalLine)}
        </div>
      )}
    </div>
  );
}
