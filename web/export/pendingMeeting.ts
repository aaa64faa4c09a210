// A meeting at hand (the one the home view shows) as the export takes its meetings.
import type { ExportMeeting, PendingMeeting } from "./exportTypes";

export function pendingMeeting(meeting: ExportMeeting): PendingMeeting {
  return {
    createdAt: meeting.createdAt,
    hasTranscript: meeting.lines.length > 0,
    hasAnalysis: meeting.analysis !== null,
    load: async () => meeting,
  };
}
