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

// The native side's error text starts with a machine prefix where it knows more than the reason:
// a failure of the network or the server (trying again can help) or an installation that its
// package manager updates (nothing the program can do).
const NETWORK_PREFIX = "NETWORK: ";
const READ_ONLY_PREFIX = "READ_ONLY: ";

type Failure = { kind: "network" | "read-only" | "other"; reason: string } | { kind: "unknown" };

function sentence(text: string): string {
  const trimmed = text.trim();
  return /[.!?]$/u.test(trimmed) ? trimmed : `${trimmed}.`;
}

function failureOf(error: unknown): Failure {
  if (typeof error !== "string" || error.trim() === "") return { kind: "unknown" };
  if (error.startsWith(NETWORK_PREFIX)) return { kind: "network", reason: error.slice(NETWORK_PREFIX.length) };
  if (error.startsWith(READ_ONLY_PREFIX)) return { kind: "read-only", reason: error.slice(READ_ONLY_PREFIX.length) };
  return { kind: "other", reason: error };
}

// The toast of a failed download or install; only where trying again can help does it offer it.
export function failureToast(error: unknown, retry: () => void): UpdateToast {
  const failure = failureOf(error);
  const again = { label: "Försök igen", run: retry };
  switch (failure.kind) {
    case "network":
      return {
        kind: "error",
        title: "Uppdateringen misslyckades",
        description: `${sentence(failure.reason)} Kontrollera din uppkoppling och försök igen.`,
        action: again,
      };
    case "read-only":
      return { kind: "error", title: "Uppdateringen kan inte installeras här", description: sentence(failure.reason) };
    case "other":
      return { kind: "error", title: "Uppdateringen misslyckades", description: sentence(failure.reason) };
    case "unknown":
      return {
        kind: "error",
        title: "Uppdateringen misslyckades",
        description: "Kontrollera din uppkoppling och försök igen.",
        action: again,
      };
  }
}

// The toast when the update is in place but the program could not start again.
function restartFailureToast(error: unknown): UpdateToast {
  const failure = failureOf(error);
  const reason = failure.kind === "unknown" ? "" : `${sentence(failure.reason)} `;
  return {
    kind: "error",
    title: "Uppdateringen är installerad men Vokt kunde inte startas om",
    description: `${reason}Starta Vokt igen för att använda den nya versionen.`,
  };
}

// The page's installer: one install at a time, and an update downloaded once is not fetched
// again when the restart had to wait for a recording.
export function createUpdateInstaller(deps: InstallDeps): UpdateInstaller {
  let installing = false;
  // An update that is in place but waits for the recording to end before the restart.
  let installed: InstallableUpdate | null = null;
  // Versions refused because the installation is not the program's to update: not offered again
  // in this run.
  const readOnly = new Map<string, UpdateToast>();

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
    const refused = readOnly.get(update.version);
    if (refused) {
      deps.show(refused);
      return;
    }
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
    } catch (error) {
      installing = false;
      console.error("Updater: download/install failed", error);
      const toast = failureToast(error, () => void installUpdate(update));
      if (failureOf(error).kind === "read-only") readOnly.set(update.version, toast);
      deps.show(toast);
      return;
    }
    if (await busy()) {
      installing = false;
      refuse(update);
      return;
    }
    try {
      await deps.relaunch();
    } catch (error) {
      installing = false;
      console.error("Updater: restart failed", error);
      deps.show(restartFailureToast(error));
    }
  }

  return { install: installUpdate };
}
