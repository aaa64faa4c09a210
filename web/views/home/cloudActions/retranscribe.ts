import type { HomeDerived } from "../homeDerived";

// One item of the actions menu that re-transcribes the shown recording.
export interface RetranscribeItem {
  label: string;
  separate: boolean;
  beta: boolean;
}

// Placeholder until the cloud actions land: which items the actions menu offers now.
export function retranscribeItems(_derived: HomeDerived): RetranscribeItem[] {
  return [];
}

export async function retranscribe(_separate: boolean): Promise<void> {}
