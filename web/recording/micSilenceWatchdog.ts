import { LevelHistogram } from "./levelHistogram";

export const SILENCE_LEVEL = 0.001;
export const SILENCE_TIME_MS = 60_000;
export const RECOVERY_LEVEL = 0.002;

export type WatchdogResult = "warn" | "recovered" | undefined;

export interface LevelSummary {
  seconds: number;
  samples: number;
  mic_p10: number;
  mic_p50: number;
  mic_p90: number;
  mic_max: number;
  sys_p50: number;
  sys_max: number;
  mic_silent_warned: boolean;
  mic_recovered: boolean;
}

const round5 = (value: number) => Math.round(value * 1e5) / 1e5;

// Watches one recording's levels: warns once when the microphone stayed silent for the first
// minute, and tells once when it was heard after that.
export class MicSilenceWatchdog {
  readonly mic = new LevelHistogram();
  readonly sys = new LevelHistogram();
  warnedAt: number | null = null;
  recovered = false;

  constructor(readonly startedAt: number) {}

  get warned(): boolean {
    return this.warnedAt !== null;
  }

  sample(micLevel: number, systemLevel: number, now: number): WatchdogResult {
    this.mic.add(micLevel);
    this.sys.add(systemLevel);
    if (this.warnedAt === null) {
      if (now - this.startedAt >= SILENCE_TIME_MS && this.mic.max < SILENCE_LEVEL) {
        this.warnedAt = now;
        return "warn";
      }
      return undefined;
    }
    if (!this.recovered && micLevel > RECOVERY_LEVEL) {
      this.recovered = true;
      return "recovered";
    }
    return undefined;
  }

  summary(now: number): LevelSummary {
    return {
      seconds: Math.max(0, Math.round((now - this.startedAt) / 1000)),
      samples: this.mic.count,
      mic_p10: round5(this.mic.quantile(0.1)),
      mic_p50: round5(this.mic.quantile(0.5)),
      mic_p90: round5(this.mic.quantile(0.9)),
      mic_max: round5(this.mic.max),
      sys_p50: round5(this.sys.quantile(0.5)),
      sys_max: round5(this.sys.max),
      mic_silent_warned: this.warned,
      mic_recovered: this.recovered,
    };
  }
}
