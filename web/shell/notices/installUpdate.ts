// Downloading and installing a new version, then restarting into it. A restart would end a
// running recording, so the busy test runs before the download and again before the restart.
import type { DownloadEvent } from "../../native/updater";

export interface InstallableUpdate {
  version: string;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdateToast {
  kind: "warning" | "loading" | "error";
  title: string;
  description: string;
  action?: { label: string; run(): void };
}

export interface InstallDeps {
  isBusy(): Promise<boolean>;
  show(toast: UpdateToast): void;
  relaunch(): Promise<void>;
}

const MIB = 1_048_576;
const STEP_WITHOUT_TOTAL = 10 * MIB;

export function downloadToast(received: number, total: number): UpdateToast {
  const mb = (bytes: number) => Math.round(bytes / MIB);
  if (total > 0)
    return {
      kind: "loading",
      title: `Laddar ner uppdatering… ${Math.floor((received * 100) / total)} %`,
      description: `${mb(received)} av ${mb(total)} MB`,
    };
  return { kind: "loading", title: "Laddar ner uppdatering…", description: `${mb(received)} MB nedladdat` };
}

export interface UpdateInstaller {
  install(update: InstallableUpdate): Promise<void>;
}

// The page's installer: one install at a time, and an update downloaded once is not fetched
// again when the restart had to wait for a recording.
export function createUpdateInstaller(deps: InstallDeps): UpdateInstaller {
  let installing = false;
  // An update that is in place but waits for the recording to end before the restart.
  let installed: InstallableUpdate | null = null;

  async function busy(): Promise<boolean> {
    try {
      return await deps.isBusy();
    } catch {
      return true;
    }
  }

  function refuse(update: InstallableUpdate): void {
    deps.show({
      kind: "warning",
      title: "Vänta tills inspelningen sparats",
      description: "Uppdateringen startar om Vokt och skulle avbryta inspelningen eller transkriberingen.",
      action: { label: "Uppdatera nu", run: () => void installUpdate(update) },
    });
  }

  async function installUpdate(update: InstallableUpdate): Promise<void> {
    if (installing) return;
    installing = true;
    if (await busy()) {
      installing = false;
      refuse(update);
      return;
    }
    try {
      if (installed !== update) {
        deps.show({
          kind: "loading",
          title: "Laddar ner uppdatering…",
          description: `v${update.version} — förbereder nedladdning`,
        });
        let total = 0;
        let received = 0;
        let lastStep = -1;
        await update.downloadAndInstall((event) => {
          if (event.event === "Started") total = event.data.contentLength ?? 0;
          else if (event.event === "Progress") {
            received += event.data.chunkLength;
            const step = total > 0 ? Math.floor((received * 100) / total) : Math.floor(received / STEP_WITHOUT_TOTAL);
            if (step === lastStep) return;
            lastStep = step;
            deps.show(downloadToast(received, total));
          } else if (event.event === "Finished")
            deps.show({
              kind: "loading",
              title: "Installerar uppdateringen",
              description: "Vokt stängs och startas om automatiskt om en stund.",
            });
        });
        installed = update;
      }
      if (await busy()) {
        installing = false;
        refuse(update);
        return;
      }
      await deps.relaunch();
    } catch (error) {
      installing = false;
      console.error("Updater: download/install failed", error);
      deps.show({
        kind: "error",
        title: "Uppdateringen misslyckades",
        description: "Kontrollera din uppkoppling och försök igen.",
        action: { label: "Försök igen", run: () => void installUpdate(update) },
      });
    }
  }

  return { install: installUpdate };
}
