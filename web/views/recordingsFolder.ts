// "Öppna mapp" of the settings and the library: the recordings folder in the file manager.
import { toast } from "sonner";
import { openRecordingsFolder } from "./storageRetention";

export async function openFolderWithToast(): Promise<void> {
  try {
    await openRecordingsFolder();
  } catch (error) {
    console.error("Kunde inte öppna inspelningsmappen:", error);
    toast.error("Kunde inte öppna mappen.");
  }
}
