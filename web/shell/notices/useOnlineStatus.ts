import { useEffect } from "react";
import { toast } from "sonner";
import { followConnection } from "../../stores/useAppStore";
import { useSettingsStore } from "../../stores/useSettingsStore";

// Keeps `isOnline` and the effective mode: without a connection every recording is local.
export function useOnlineStatus(): void {
  useEffect(() => {
    followConnection(navigator.onLine, useSettingsStore.getState().recordingMode);

    const onOnline = () => {
      const mode = useSettingsStore.getState().recordingMode;
      followConnection(true, mode);
      if (mode !== "local") toast.success("Anslutning återställd. Molnfunktioner är aktiverade igen.");
    };
    const onOffline = () => {
      const mode = useSettingsStore.getState().recordingMode;
      followConnection(false, mode);
      if (mode !== "local") toast.warning("Ingen internetanslutning. Inspelningar kommer endast sparas lokalt.");
    };
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOffline);
    return () => {
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOffline);
    };
  }, []);
}
