import { useEffect } from "react";
import { toast } from "sonner";
import { useAppStore } from "../../stores/useAppStore";
import { useSettingsStore } from "../../stores/useSettingsStore";

// Keeps `isOnline` and the effective mode: without a connection every recording is local.
export function useOnlineStatus(): void {
  useEffect(() => {
    const app = useAppStore.getState();
    const online = navigator.onLine;
    app.setIsOnline(online);
    app.setEffectiveMode(online ? useSettingsStore.getState().recordingMode : "local");

    const onOnline = () => {
      const mode = useSettingsStore.getState().recordingMode;
      useAppStore.getState().setIsOnline(true);
      useAppStore.getState().setEffectiveMode(mode);
      if (mode !== "local") toast.success("Anslutning återställd. Molnfunktioner är aktiverade igen.");
    };
    const onOffline = () => {
      const mode = useSettingsStore.getState().recordingMode;
      useAppStore.getState().setIsOnline(false);
      useAppStore.getState().setEffectiveMode("local");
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
