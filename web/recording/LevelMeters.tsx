import { useEffect, useState } from "react";
import { cn } from "../ui/cn";
import { useAudioLevelStore } from "./audioLevelStore";
import { systemClock } from "./clock";
import { levelFill } from "./elapsed";
import { LevelPacer, type LevelPair } from "./levelPacer";
import { TEXTS } from "./recordingTexts";

const pairOf = ({ mic, system }: LevelPair): LevelPair => ({ mic, system });

// The levels as the bars show them, paced (see levelPacer): only this component draws again
// when a level moves.
function useShownLevels(): LevelPair {
  const [shown, setShown] = useState(() => pairOf(useAudioLevelStore.getState()));
  useEffect(() => {
    const pacer = new LevelPacer(systemClock, shown, setShown);
    pacer.offer(pairOf(useAudioLevelStore.getState()));
    const unsubscribe = useAudioLevelStore.subscribe((s) => pacer.offer(pairOf(s)));
    return () => {
      unsubscribe();
      pacer.stop();
    };
    // The pacer starts from what the first drawing showed; later drawings are its own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return shown;
}

function LevelBar({
  label,
  level,
  isRecording,
  colour,
}: {
  label: string;
  level: number;
  isRecording: boolean;
  colour: string;
}) {
  const fill = levelFill(level, isRecording);
  return (
    <div className="flex flex-col items-center gap-1" data-testid={`level-${label.toLowerCase()}`} data-fill={fill}>
      <div className="relative h-6 w-1.5 overflow-hidden rounded-full bg-line contain-strict">
        {/* Scaled, not resized, so the fill moves without a layout of the bar; and stepped, not
            eased: an animation between two levels would paint every frame while they move. */}
        <div
          className={cn(
            "absolute inset-0 origin-bottom rounded-full will-change-transform",
            isRecording ? colour : "bg-ink-muted/30",
          )}
          style={{ transform: `scaleY(${fill / 100})` }}
        />
      </div>
      <span className="text-[10px] text-ink-muted">{label}</span>
    </div>
  );
}

// The bar's two input levels, empty while nothing is recorded.
export function LevelMeters({ isRecording }: { isRecording: boolean }) {
  const { mic, system } = useShownLevels();
  return (
    <div className="flex items-end gap-2">
      <LevelBar label={TEXTS.micLabel} level={mic} isRecording={isRecording} colour="bg-brand" />
      <LevelBar label={TEXTS.sysLabel} level={system} isRecording={isRecording} colour="bg-verified" />
    </div>
  );
}
