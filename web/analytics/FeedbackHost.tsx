import { lazy, Suspense } from "react";
import { useAppStore } from "../stores/useAppStore";
import { useFeedbackPromptStore } from "./feedbackPromptStore";

const FeedbackPopup = lazy(() => import("./FeedbackPopup").then((m) => ({ default: m.FeedbackPopup })));

// The feedback popup in the corner of the main area; hidden (but kept) while recording.
export function FeedbackHost() {
  const active = useFeedbackPromptStore((s) => s.active);
  const recording = useAppStore((s) => s.isRecording);
  if (!active) return null;
  return (
    <div className={recording ? "hidden" : undefined}>
      <Suspense fallback={null}>
        <FeedbackPopup key={active.responseId} prompt={active} paused={recording} />
      </Suspense>
    </div>
  );
}
