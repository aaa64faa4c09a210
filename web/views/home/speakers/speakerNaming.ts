import type { Job } from "../../../cloud/types";
import type { HomeDerived } from "../homeDerived";
import type { NamesMap } from "../../transcriptText";

// A turn as the naming requests take it.
export interface NamingTurnInView {
  speaker: string;
  text: string;
  start: number | null;
}

// Placeholders until the naming lands; the signatures are the ones the view and the cloud
// actions use.
export async function persistSpeakerData(
  _names: NamesMap,
  _participants: string[],
  _autoKeys?: string[],
): Promise<void> {}

export function viewTurnsForNaming(): NamingTurnInView[] {
  return [];
}

export function jobTurns(_job: Job): NamingTurnInView[] {
  return [];
}

export async function identifySpeakersInView(
  _turns: NamingTurnInView[],
  _participants: string[],
  _names: NamesMap,
  _autoKeys: string[],
  _silent: boolean,
): Promise<void> {}

// "Namnge talare igen" is offered for a shown transcript with speaker turns, not while recording.
export function nameSpeakersAgainOffered(derived: HomeDerived, isRecording: boolean): boolean {
  return derived.shownSegments.length > 0 && !isRecording && derived.hasSpeakerTurns;
}

export async function nameSpeakersAgain(): Promise<void> {}
