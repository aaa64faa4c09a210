import { Suspense, useEffect, useState } from "react";
import { Toaster } from "sonner";
import { FeedbackHost } from "../analytics/FeedbackHost";
import { startQuestionnaireTimer } from "../analytics/feedbackFlow";
import { useSessionKeepAlive } from "../cloud/useSessionKeepAlive";
import { AppGuard } from "./gate/AppGuard";
import { Sidebar } from "./layout/Sidebar";
import { firstView, viewEntry, type AppView } from "./viewTable";
import {
  useAssistantSessionSync,
  useCloudChunkStreaming,
  useLiveSpeakerNaming,
  useLiveSpeakerSeparation,
  useRecordingRecovery,
} from "./laterHooks";
import { AudioWarningBanner } from "./notices/AudioWarningBanner";
import { CloudChoiceDialog } from "./notices/CloudChoiceDialog";
import { MotdBanner } from "./notices/MotdBanner";
import { useOnlineStatus } from "./notices/useOnlineStatus";
import { useUpdateCheck } from "./notices/useUpdateCheck";
import {
  configureAudioEngine,
  markAudioDeleted,
  onAudioError,
  onAudioWarning,
  onAudioWarningCleared,
  onMicDeviceChanged,
  onMicUnavailable,
  retentionRun,
  silentSessionNotice,
} from "./startupWork";
import { TitleBar } from "./TitleBar";
import { useNativeEvent } from "../native/useNativeEvent";
import { ControlBar } from "../recording/ControlBar";

function CurrentView({ view, onViewChange }: { view: AppView; onViewChange(view: AppView): void }) {
  const { Component } = viewEntry(view);
  return <Component onViewChange={onViewChange} />;
}

// The recording bar comes below the view area.
function RecordingBarSlot({ onViewChange }: { onViewChange: (view: AppView) => void }) {
  return <ControlBar onViewChange={onViewChange} />;
}

export function App() {
  const [view, setView] = useState<AppView>(firstView);

  useOnlineStatus();
  useUpdateCheck();
  useRecordingRecovery();
  useCloudChunkStreaming();
  useLiveSpeakerNaming();
  useLiveSpeakerSeparation();
  useSessionKeepAlive();

  useEffect(() => startQuestionnaireTimer(), []);
  useAssistantSessionSync();
  useEffect(() => configureAudioEngine(), []);
  useEffect(() => void retentionRun(true), []);
  useNativeEvent("history-updated", () => {
    silentSessionNotice.kept();
    void retentionRun(false);
  });
  useNativeEvent("recording-processing", silentSessionNotice.kept);
  useNativeEvent("recording-settled", silentSessionNotice.kept);
  useNativeEvent("recording-discarded", silentSessionNotice.discarded);
  useNativeEvent("storage-cleaned", markAudioDeleted);
  useNativeEvent("audio-error", onAudioError);
  useNativeEvent("mic-unavailable", onMicUnavailable);
  useNativeEvent("mic-device-changed", onMicDeviceChanged);
  useNativeEvent("audio-warning", onAudioWarning);
  useNativeEvent("audio-warning-cleared", onAudioWarningCleared);

  return (
    <div className="flex h-screen w-screen flex-col overflow-hidden bg-paper-dim text-sm">
      <TitleBar />
      <main className="min-h-0 flex-1">
        <AppGuard>
          <div className="flex h-full flex-col">
            <MotdBanner />
            <AudioWarningBanner />
            <div className="flex min-h-0 flex-1">
              <Sidebar currentView={view} onViewChange={setView} />
              <div className="flex min-w-0 flex-1 flex-col">
                <div className="relative min-h-0 flex-1">
                  <Suspense fallback={null}>
                    <CurrentView view={view} onViewChange={setView} />
                  </Suspense>
                  <FeedbackHost />
                </div>
                <RecordingBarSlot onViewChange={setView} />
              </div>
            </div>
          </div>
        </AppGuard>
      </main>
      <CloudChoiceDialog />
      {/* Every notice lies open, one above the other: a notice that stays (an update offer) never hides one that
          expires by itself. They stand above the recording bar, whose levels and source switch they would cover. */}
      <Toaster
        position="bottom-right"
        offset={{ bottom: "7rem", right: "1.5rem" }}
        richColors
        closeButton={false}
        expand
        visibleToasts={5}
      />
    </div>
  );
}
