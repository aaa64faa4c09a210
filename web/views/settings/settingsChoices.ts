// The fixed choices of the settings view.
import type { LocalAudioRetention } from "../../stores/settingsDefaults";

export interface SensitivityPreset {
  label: string;
  vadThreshold: number;
  silenceDuration: number;
}

export const sensitivityPresets: readonly SensitivityPreset[] = [
  { label: "Tyst rum", vadThreshold: 0.005, silenceDuration: 1000 },
  { label: "Normal", vadThreshold: 0.008, silenceDuration: 1200 },
  { label: "Bullrig", vadThreshold: 0.02, silenceDuration: 1500 },
];

export function presetMatches(preset: SensitivityPreset, vadThreshold: number, silenceDuration: number): boolean {
  return preset.vadThreshold === vadThreshold && preset.silenceDuration === silenceDuration;
}

export const retentionWording: Readonly<Record<LocalAudioRetention, string | null>> = {
  keep_all: null,
  days_30: "ljudfiler äldre än 30 dagar raderas",
  days_90: "ljudfiler äldre än 90 dagar raderas",
  gb_10: "de äldsta ljudfilerna raderas när totalen överstiger 10 GB",
};

export function retentionQuestion(what: string): string {
  return `Med denna gallringspolicy ${what} — nu och automatiskt framöver. Transkript och analyser behålls alltid. Vill du fortsätta?`;
}

// Meter positions in percent: the level and the threshold line share one scale (0.2 fills it).
export function meterPercent(value: number): number {
  return Math.min(value * 500, 100);
}

export function levelText(level: number): string {
  return `Nivå: ${(level * 100).toFixed(1)}%`;
}
