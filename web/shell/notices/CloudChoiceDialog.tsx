import { lazy, Suspense } from "react";
import { useAppStore } from "../../stores/useAppStore";
import { useAuthStore } from "../../stores/useAuthStore";
import { useSettingsStore } from "../../stores/useSettingsStore";

const CloudChoiceCard = lazy(() => import("./CloudChoiceCard").then((m) => ({ default: m.CloudChoiceCard })));

// A former cloud user chooses once between the local model and the cloud; it waits for sign-in.
export function CloudChoiceDialog() {
  const pending = useSettingsStore((s) => s.cloudChoicePending);
  const signedIn = useAuthStore((s) => s.isSignedIn);
  const recording = useAppStore((s) => s.isRecording);
  if (!pending || !signedIn || recording) return null;
  return (
    <Suspense fallback={null}>
      <CloudChoiceCard />
    </Suspense>
  );
}
