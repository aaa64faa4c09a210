import { recordingRow } from "../../../web/native/recordingRow.testutil";

// A library row for the fake native side's library: a local recording with segments, made on
// the given day of December 2026 unless `over` says otherwise.
export const libraryRow = (id: number, over: Record<string, unknown> = {}) => ({
  ...recordingRow({
    id,
    filename: `session_${id}.wav`,
    file_path: `/r/session_${id}.wav`,
    created_at: `2026-12-${String(10 + id).padStart(2, "0")}T10:00:00Z`,
  }),
  ...over,
});
