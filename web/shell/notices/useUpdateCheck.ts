import { useEffect } from "react";
import { toast } from "sonner";
import { loadProcessCalls, loadUpdaterCalls } from "../../native/lazy";
import { isAppBusy } from "../closeGuard";
import { createUpdateInstaller, type InstallableUpdate, type InstallDeps, type UpdateToast } from "./installUpdate";

type UpdaterCalls = typeof import("../../native/updater");
type ProcessCalls = typeof import("../../native/process");

export const updateToastId = "app-update";

function showUpdateToast(t: UpdateToast): void {
  const options = {
    id: updateToastId,
    description: t.description,
    duration: Number.POSITIVE_INFINITY,
    action: t.action
      ? {
          label: t.action.label,
          onClick: (event: { preventDefault(): void }) => {
            // the next toast of the update replaces this one under the same id
            event.preventDefault();
            t.action!.run();
          },
        }
      : undefined,
  };
  if (t.kind === "loading") toast.loading(t.title, options);
  else if (t.kind === "warning") toast.warning(t.title, options);
  else toast.error(t.title, options);
}

export const installDeps: InstallDeps = {
  isBusy: isAppBusy,
  show: showUpdateToast,
  relaunch: async () => {
    const { relaunch } = await loadProcessCalls<ProcessCalls>();
    await relaunch();
  },
};

export interface UpdateCheckDeps {
  check(): Promise<InstallableUpdate | null>;
  offer(update: InstallableUpdate): void;
}

// The update check of a page: it asks once, however often it is started (strict mode runs the
// effect twice), and offers what it found.
export function createUpdateCheck(deps: UpdateCheckDeps): { start(): void } {
  let started = false;
  return {
    start() {
      if (started) return;
      started = true;
      deps
        .check()
        .then((update) => {
          if (update) deps.offer(update);
        })
        .catch(() => {});
    },
  };
}

const installer = createUpdateInstaller(installDeps);

const pageUpdateCheck = createUpdateCheck({
  check: async () => (await loadUpdaterCalls<UpdaterCalls>()).check(),
  offer: (update) =>
    toast.info("Ny version av Vokt tillgänglig", {
      id: updateToastId,
      description: `v${update.version} är klar att installera`,
      duration: Number.POSITIVE_INFINITY,
      action: {
        label: "Uppdatera nu",
        onClick: (event: { preventDefault(): void }) => {
          event.preventDefault();
          void installer.install(update);
        },
      },
    }),
});

// Once per start: offer a newer version in a toast that stays until the user acts.
export function useUpdateCheck(): void {
  useEffect(() => pageUpdateCheck.start(), []);
}
