// Surroundings of the naming tests: a shown recording in the app store, the view's names, and
// the toasts and events the actions produce.
import { recordingRow } from "../../../native/recordingRow.testutil";
import type { Recording } from "../../../stores/types";
import { useAppStore } from "../../../stores/useAppStore";
import { useMeetingWorkStore } from "../../../stores/meetingWork";
import { useHomeViewStore } from "../homeViewStore";
import type { NamesMap } from "../../../transcript/transcriptText";
import type { AutoSource } from "../../../cloud/speakerMap";

export interface Seen {
  toasts: { kind: string; text: string }[];
  events: { name: string; properties: unknown }[];
  reports: { code: string; text: string; extra: unknown }[];
}

export const recording = (id: number, fields: Partial<Recording> = {}): Recording =>
  recordingRow({ id, filename: `m${id}.wav`, file_path: `/data/recordings/m${id}.wav`, ...fields });

export function show(row: Recording | null, fromHistory = true): void {
  useAppStore.setState({ activeJob: row, activeJobFromHistory: row !== null && fromHistory });
}

export function setNames(
  names: NamesMap,
  rest: { participants?: string[]; autoKeys?: string[]; autoSources?: Record<string, AutoSource> } = {},
): void {
  useHomeViewStore.setState({
    names,
    participants: rest.participants ?? [],
    autoKeys: rest.autoKeys ?? [],
    autoSources: rest.autoSources ?? {},
    merging: false,
  });
  useMeetingWorkStore.setState({ running: {} });
}

export const cloudSegments = (...turns: [string, string, number?][]) =>
  JSON.stringify(
    turns.map(([speaker, text, start = 0], index) => ({
      start_time: start || index * 5,
      end_time: (start || index * 5) + 4,
      text,
      speaker,
    })),
  );
