// Closing the window while a recording is still being written would cut the end of its text:
// the guard asks first, and whatever goes wrong the window can still be closed.
import { ask } from "../native/dialog";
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
  try {
    return (await callNative("session_busy")) === true;
  } catch {
    return true;
  }
}

let asking = false;

export async function handleCloseRequest(): Promise<void> {
  if (asking) return;
  asking = true;
  try {
    if (await isAppBusy()) {
      let closeAnyway: boolean;
      try {
        closeAnyway = await ask(closeGuardTexts.message, {
          title: closeGuardTexts.title,
          kind: "warning",
          okLabel: closeGuardTexts.close,
          cancelLabel: closeGuardTexts.keep,
        });
      } catch (error) {
        console.error("Stängningsfrågan misslyckades:", error);
        closeAnyway = true;
      }
      if (!closeAnyway) return;
    }
    await windowControls.destroy();
  } catch (error) {
    console.error("Fönstret kunde inte stängas:", error);
  } finally {
    asking = false;
  }
}

let installed = false;

// For the page's lifetime.
export function installCloseGuard(): void {
  if (installed) return;
  installed = true;
  windowControls.onCloseRequested(() => void handleCloseRequest()).catch((error: unknown) => {
    installed = false;
    console.error("Stängningsskyddet kunde inte installeras:", error);
  });
}
