import { useEffect } from "react";
import { VolumeX } from "lucide-react";
import { useAppStore } from "../../stores/useAppStore";
import { Banner } from "./Banner";

export function AudioWarningBanner() {
  const warning = useAppStore((s) => s.audioWarning);
  const isRecording = useAppStore((s) => s.isRecording);
  const setAudioWarning = useAppStore((s) => s.setAudioWarning);

  // A warning belongs to the recording it came from.
  useEffect(() => {
    if (!isRecording) setAudioWarning(null);
  }, [isRecording, setAudioWarning]);

  return warning ? <Banner icon={VolumeX} text={warning} onClose={() => setAudioWarning(null)} /> : null;
}
