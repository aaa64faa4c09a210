// Closing the window while a recording is still being written would cut the end of its text:
// the guard asks first, and whatever goes wrong the window can still be closed.
import { anyCloudJobClaimed } from "../cloud/usePendingCloudJobsStore";
import { ask } from "../native/dialog";
import { getRecordingSession } from "../recording/recordingSession";
import { callNative } from "../native/commands";
import { useAppStore } from "../stores/useAppStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import * as windowControls from "./windowControls";

export const closeGuardTexts = {
  title: "Inspelningen är inte färdigsparad",
  message:
    "En inspelning pågår eller transkriberas fortfarande. Stänger du nu kan slutet av texten saknas. Ljudet sparas och visas i Inspelningar nästa gång du öppnar Vokt.",
  close: "Stäng ändå",
  keep: "Fortsätt",
} as const;

export async function isAppBusy(): Promise<boolean> {
  if (useAppStore.getState().isRecording || useTranscriptionStore.getState().isProcessing) return true;
  // An upload, a job followed under a claim or chunks still in flight would be cut off.
  if (useAppStore.getState().uploadStatus === "uploading" || anyCloudJobClaimed()) return true;
  if (getRecordingSession().chunks.isBusy()) return true;
  try {
    return (await callNative("session_busy")) === true;
  } catch {
    return true;
  }
}

export interface CloseGuardDeps {
  isBusy(): Promise<boolean>;
  // The question; true closes anyway.
  ask(): Promise<boolean>;
  destroy(): Promise<void>;
  onCloseRequested(handler: () => void): Promise<unknown>;
}

export interface CloseGuard {
  // One close request: asks while something is busy; a request during the question is ignored.
  handle(): Promise<void>;
  // Starts listening, once for the page's lifetime.
  install(): void;
}

export function createCloseGuard(deps: CloseGuardDeps): CloseGuard {
  let asking = false;
  let installed = false;

  async function handle(): Promise<void> {
    if (asking) return;
    asking = true;
    try {
      if (await deps.isBusy()) {
        let closeAnyway: boolean;
        try {
          closeAnyway = await deps.ask();
        } catch (error) {
          console.error("Stängningsfrågan misslyckades:", error);
          closeAnyway = true;
        }
        if (!closeAnyway) return;
      }
      await deps.destroy();
    } catch (error) {
      console.error("Fönstret kunde inte stängas:", error);
    } finally {
      asking = false;
    }
  }

  function install(): void {
    if (installed) return;
    installed = true;
    deps
      .onCloseRequested(() => void handle())
      .catch((error: unknown) => {
        installed = false;
        console.error("Stängningsskyddet kunde inte installeras:", error);
      });
  }

  return { handle, install };
}

const pageCloseGuard = createCloseGuard({
  isBusy: isAppBusy,
  ask: () =>
    ask(closeGuardTexts.message, {
      title: closeGuardTexts.title,
      kind: "warning",
      okLabel: closeGuardTexts.close,
      cancelLabel: closeGuardTexts.keep,
    }),
  destroy: async () => {
    await windowControls.destroy();
  },
  onCloseRequested: (handler) => windowControls.onCloseRequested(handler),
});

export const handleCloseRequest = (): Promise<void> => pageCloseGuard.handle();

// For the page's lifetime.
export function installCloseGuard(): void {
  pageCloseGuard.install();
}
