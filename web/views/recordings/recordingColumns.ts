// The "Datum" and "Längd" cells of the recordings table.

import { formatMeetingDate } from "../../export/exportDates";
import { formatElapsed } from "../../recording/elapsed";

// Local time, Swedish month names: 3 mars 2025, 14:05. A time stamp that does not parse is
// shown as stored rather than breaking the table.
export function recordingDate(createdAt: string): string {
  if (Number.isNaN(new Date(createdAt).getTime())) return createdAt;
  return formatMeetingDate(createdAt, "d MMMM yyyy, HH:mm");
}

// Whole hours, minutes and seconds, each at least two digits; hours do not wrap at 24.
export function recordingLength(durationSec: number): string {
  return formatElapsed(Number.isFinite(durationSec) ? durationSec : 0);
}
