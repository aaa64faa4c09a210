import { cn } from "../ui/cn";
import { useRecordingBeat } from "./recordingBeat";

// A red dot with a halo that comes and goes with the recording's beat (none without motion).
export function RecordingDot({ size }: { size: string }) {
  const odd = useRecordingBeat((s) => s.odd);
  return (
    <span className={cn("relative flex", size)} data-testid="recording-dot" data-halo={!odd}>
      <span
        className={cn(
          "absolute inline-flex h-full w-full rounded-full bg-red-500",
          odd ? "opacity-0" : "scale-175 opacity-40 motion-reduce:opacity-0",
        )}
      />
      <span className={cn("relative inline-flex rounded-full bg-red-600", size)} />
    </span>
  );
}
