// The library's row actions — "Synka" and delete — over the services they need, so that their
// steps, refusals and texts are tested without a page.
import { isUnauthorized } from "../../cloud/errors";
import { noticeText } from "../../lib/noticeText";
import type { Recording } from "../../stores/types";

export interface SyncDeps {
  getToken(): string | null;
  // The automatic upload's claim on this recording; false when another flow holds it.
  claim(recordingId: number): boolean;
  release(recordingId: number): void;
  setSyncing(recordingId: number | null): void;
  upload(filePath: string, token: string): Promise<{ id: string }>;
  updateStatus(recordingId: number, cloudJobId: string): Promise<unknown>;
  // Marks the row synced in the list at once, before the reload.
  markSynced(recordingId: number, cloudJobId: string): void;
  reload(): Promise<void>;
  siteHost: string;
  info(text: string): void;
  success(text: string): void;
  reportError(code: string, text: string, properties: { action: "cloud_sync" }): void;
  errorSlug(error: unknown): string;
}

const action = { action: "cloud_sync" } as const;

export async function syncRecording(recording: Recording, deps: SyncDeps): Promise<void> {
  if (recording.audio_deleted) {
    deps.reportError(
      "audio_deleted",
      "Ljudfilen är raderad — molnsynk kräver ljudet. Transkript och analys finns kvar.",
      action,
    );
    return;
  }
  const token = deps.getToken();
  if (!token) {
    deps.reportError("unauthorized", "Logga in för att synka till molnet.", action);
    return;
  }
  if (!deps.claim(recording.id)) {
    deps.info("Mötet synkas redan.");
    return;
  }
  deps.setSyncing(recording.id);
  deps.info("Synkar till molnet...");
  try {
    const job = await deps.upload(recording.file_path, token);
    await deps.updateStatus(recording.id, job.id);
    deps.success(`Synkad till molnet — visas nu i dashboarden på ${deps.siteHost}.`);
    deps.markSynced(recording.id, job.id);
    await deps.reload();
  } catch (error) {
    const message = noticeText(error);
    if (isUnauthorized(error)) {
      deps.reportError("unauthorized", "Din session är inte längre giltig. Logga in igen.", action);
    } else {
      deps.reportError(deps.errorSlug(error), `Synk misslyckades: ${message || "okänt fel"}`, action);
    }
  } finally {
    deps.release(recording.id);
    deps.setSyncing(null);
  }
}

export const deleteQuestion = "Är du säker på att du vill radera denna inspelning? Detta tar bort filen permanent.";

export interface DeleteDeps {
  // The page still works on this recording (a cloud flow, its finishing, a home-view action).
  isBusy(recordingId: number): boolean;
  // The question in the program's own dialog; true for "Radera".
  confirm(question: string): Promise<boolean>;
  deleteRow(recordingId: number): Promise<unknown>;
  // Its pending cloud jobs and its recording's owner: nothing of it is written any more.
  forgetRecording(recordingId: number): void;
  // The home view shows this recording.
  isShown(recordingId: number): boolean;
  resetHome(): void;
  reload(): Promise<void>;
  info(text: string): void;
}

// Nothing may still be about to write to a deleted recording: one the native side still
// transcribes, or one the page still works on, stays until that work has ended.
export async function deleteRecording(recording: Recording, deps: DeleteDeps): Promise<void> {
  const refused = () => {
    if (recording.processing_state !== "processing" && !deps.isBusy(recording.id)) return false;
    deps.info("Vänta tills mötet är klart.");
    return true;
  };
  if (refused()) return;
  if (!(await deps.confirm(deleteQuestion))) return;
  // The question waits for the user; a cloud flow may have taken the recording meanwhile.
  if (refused()) return;
  try {
    await deps.deleteRow(recording.id);
  } catch (error) {
    console.error("Failed to delete recording:", error);
    return;
  }
  deps.forgetRecording(recording.id);
  if (deps.isShown(recording.id)) deps.resetHome();
  await deps.reload();
}
