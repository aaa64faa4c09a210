import type { Capture } from "./clock";
import { MicSilenceWatchdog } from "./micSilenceWatchdog";
import { TEXTS, TOAST_MS } from "./recordingTexts";

export interface LevelWatchSurroundings {
  capture: Capture;
  warn: (text: string, durationMs: number) => void;
}

// One recording's level watch: the silence warning, its recovery, and the levels summary at
// the end. The mode is the one at the recording's start.
export class LevelWatch {
  readonly watchdog: MicSilenceWatchdog;
  private ended = false;

  constructor(
    startedAt: number,
    private readonly mode: "cloud" | "local",
    private readonly s: LevelWatchSurroundings,
  ) {
    this.watchdog = new MicSilenceWatchdog(startedAt);
  }

  onLevels(mic: number, system: number, now: number): void {
    if (this.ended) return;
    const result = this.watchdog.sample(mic, system, now);
    if (result === "warn") {
      this.s.capture("mic_silent_warning", { mic_max: this.watchdog.mic.max, mode: this.mode });
      this.s.warn(TEXTS.micSilent, TOAST_MS.micSilent);
    } else if (result === "recovered") {
      this.s.capture("mic_silent_recovered", { mode: this.mode });
    }
  }

  // The recording stopped, or the bar went away; the summary is sent once.
  end(now: number): void {
    if (this.ended) return;
    this.ended = true;
    this.s.capture("recording_levels", { ...this.watchdog.summary(now), mode: this.mode });
  }
}
