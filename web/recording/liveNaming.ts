import type { NamingTurn } from "../cloud/types";

export const NAMING_INTERVAL_MS = 90_000;

// What the transcript looked like when it was last asked about: turns and total text length.
export function namingSignature(turns: readonly NamingTurn[]): string {
  return `${turns.length}:${turns.reduce((sum, turn) => sum + turn.text.length, 0)}`;
}

// Whether every speaker of the turns already has a name the user gave by hand.
export function allNamedByHand(
  turns: readonly NamingTurn[],
  map: Readonly<Record<string, string>>,
  autoKeys: readonly string[],
): boolean {
  const auto = new Set(autoKeys);
  return turns.every((turn) => Object.hasOwn(map, turn.speaker) && !auto.has(turn.speaker));
}

// How many speakers have another name in after than in before.
export function changedNames(
  before: Readonly<Record<string, string>>,
  after: Readonly<Record<string, string>>,
): number {
  let changed = 0;
  for (const [label, name] of Object.entries(after)) if (before[label] !== name) changed += 1;
  return changed;
}

// The latest time of the transcript, in whole seconds.
export function elapsedRecordingSec(segments: readonly { start_time?: unknown; end_time?: unknown }[]): number {
  let latest = 0;
  for (const s of segments) {
    const t = typeof s.end_time === "number" ? s.end_time : typeof s.start_time === "number" ? s.start_time : 0;
    if (t > latest) latest = t;
  }
  return Math.round(latest);
}
