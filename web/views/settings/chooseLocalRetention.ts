// The choice of how long recorded audio stays on this computer: asked first, then applied at once.
import { noticeText } from "../../lib/noticeText";
import type { CleanupResult } from "../../native/records";
import type { LocalAudioRetention } from "../../stores/settingsDefaults";
import { formatBytes } from "../storageRetention";
import { retentionQuestion, retentionWording } from "./settingsChoices";

export interface RetentionChoiceDeps {
  current(): LocalAudioRetention;
  store(policy: LocalAudioRetention): void;
  // The question in the program's own dialog; true to go on.
  confirm(question: string): Promise<boolean>;
  runRetention(): Promise<CleanupResult | null>;
  reloadUsage(): void;
  success(text: string): void;
  info(text: string): void;
  error(text: string): void;
}

export async function chooseLocalRetention(policy: LocalAudioRetention, deps: RetentionChoiceDeps): Promise<void> {
  const what = retentionWording[policy];
  if (what !== null && policy !== deps.current() && !(await deps.confirm(retentionQuestion(what)))) return;
  deps.store(policy);
  if (policy === "keep_all") return;
  try {
    const result = await deps.runRetention();
    if (result && result.deleted_count > 0) {
      deps.success(`Frigjorde ${formatBytes(result.freed_bytes)} (${result.deleted_count} ljudfiler).`);
    } else {
      deps.info("Inga ljudfiler behövde gallras.");
    }
    deps.reloadUsage();
  } catch (error) {
    console.error("Gallring misslyckades:", error);
    deps.error(`Gallringen misslyckades: ${noticeText(error)}`);
  }
}
