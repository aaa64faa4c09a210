// What the user is told after the start-up recovery.

import type { RecoveryReport } from "../native/records";

export type { RecoveryReport };

export const RECOVERY_TOAST_MS = 15_000;

const countNoun = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// The message for a report, or null when there is nothing to say.
export function recoveryMessage(report: RecoveryReport): string | null {
  const sentences: string[] = [];
  if (report.recovered > 0) {
    sentences.push(
      `${countNoun(report.recovered, "inspelning", "inspelningar")} som inte hann sparas förra gången är återställd${
        report.recovered === 1 ? "" : "a"
      }.`,
    );
  }
  if (report.interrupted > 0) {
    sentences.push(
      `${countNoun(report.interrupted, "inspelning", "inspelningar")} stängdes innan texten var klar. Ljudet är sparat.`,
    );
  }
  if (sentences.length === 0) return null;
  const pronoun = report.recovered + report.interrupted === 1 ? "den" : "dem";
  return `${sentences.join(" ")} Du hittar ${pronoun} i Inspelningar.`;
}

// The properties of the recovery's analytics event.
export function recoveredEventProperties(report: RecoveryReport): Record<string, unknown> {
  return {
    recovered: report.recovered,
    recovered_minutes: Math.round(report.recovered_seconds / 60),
    interrupted: report.interrupted,
    discarded_short: report.discarded_short,
    marker_matched: report.marker_matched,
    marker_stopped: report.marker_stopped,
  };
}
