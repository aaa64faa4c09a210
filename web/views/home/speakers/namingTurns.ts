import type { Job } from "../../../cloud/types";
import { namingTurns } from "../../../cloud/speakerMap";
import type { Turn } from "../../../transcript/transcriptText";
import { readHomeDerived } from "../useHomeDerived";

// A turn as the naming requests take it.
export interface NamingTurnInView {
  speaker: string;
  text: string;
  start: number | null;
}

// The turns on screen, without the speakerless cloud text, with canonical speakers.
export function turnsForNaming(turns: readonly Turn[]): NamingTurnInView[] {
  return namingTurns(turns);
}

export function viewTurnsForNaming(): NamingTurnInView[] {
  return turnsForNaming(readHomeDerived().displayTurns);
}

// The speaker turns of a finished cloud job (its segments carry `start`, not `start_time`).
export function jobTurns(job: Job | null | undefined): NamingTurnInView[] {
  const segments: unknown = job?.result?.segments;
  if (!Array.isArray(segments)) return [];
  return namingTurns(
    segments.map((segment: unknown) => {
      const item = typeof segment === "object" && segment !== null ? (segment as Record<string, unknown>) : {};
      return { speaker: item.speaker, text: item.text, start_time: item.start };
    }),
  );
}
