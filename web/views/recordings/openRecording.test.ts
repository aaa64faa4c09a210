import { describe, expect, it, vi } from "vitest";
import type { Recording } from "../../stores/types";
import { openFromLibrary, openInHome, readStoredAnalysis, type OpenTarget } from "./openRecording";
import { recordingRow } from "../../native/recordingRow.testutil";

const recording = (over: Partial<Recording>): Recording =>
  recordingRow({
    id: 3,
    filename: "s.wav",
    file_path: "/r/s.wav",
    duration_sec: 1,
    created_at: "2026-01-01T00:00:00Z",
    ...over,
  });

function target(currentSessionId: string | null = null) {
  const state: Record<string, unknown> = {};
  const t: OpenTarget = {
    currentSessionId,
    setSession: (path, id) => Object.assign(state, { path, id }),
    setActiveJob: (job, fromHistory) => Object.assign(state, { job: job?.id, fromHistory }),
    setProcessingStatus: (status) => Object.assign(state, { status }),
    setAnalysisData: (analysis) => Object.assign(state, { analysis }),
    setUploadedJobId: (uploadedJobId) => Object.assign(state, { uploadedJobId }),
    setUploadStatus: (uploadStatus) => Object.assign(state, { uploadStatus }),
  };
  return { t, state };
}

describe("opening a library row", () => {
  it("reads the minutes leniently and keeps the job only while its result is not stored", () => {
    const { t, state } = target();
    openInHome(
      recording({
        analysis_json: '{"summary":"Kort","decisions":["a",2],"actions":"x"}',
        sync_status: "uploaded",
        cloud_job_id: "j1",
      }),
      t,
    );
    expect(state).toEqual({
      path: "/r/s.wav",
      id: "3",
      job: 3,
      fromHistory: true,
      status: "COMPLETED",
      analysis: { summary: "Kort", decisions: ["a", "2"], actions: [] },
      uploadedJobId: "j1",
      uploadStatus: "idle",
    });
    openInHome(recording({ sync_status: "synced", cloud_job_id: "j1" }), t);
    expect(state).toMatchObject({ status: null, analysis: null, uploadedJobId: null });
  });

  it("keeps the upload state only when the recording opened is the one shown", () => {
    const same = target("3");
    openInHome(recording({}), same.t);
    expect(same.state).not.toHaveProperty("uploadStatus");
    const other = target("9");
    openInHome(recording({}), other.t);
    expect(other.state).toMatchObject({ uploadStatus: "idle" });
  });

  it.each(["{nope", "[1,2]", "null"])("a malformed value %s opens with no minutes", (text) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { t, state } = target();
    openInHome(recording({ analysis_json: text }), t);
    expect(state).toMatchObject({ status: "COMPLETED", analysis: null });
    expect(error.mock.calls[0]?.[0]).toBe("Failed to parse analysis_json:");
    expect(readStoredAnalysis(text)).toBeNull();
    error.mockRestore();
  });
});

describe("opening while a recording is busy", () => {
  it("is refused with a notice and leaves the home view as it is", () => {
    const { t, state } = target();
    const info = vi.fn();
    const showHome = vi.fn();
    expect(openFromLibrary(recording({}), { busy: () => true, info, target: t, showHome })).toBe(false);
    expect(info).toHaveBeenCalledWith("Vänta tills inspelningen är sparad.");
    expect(state).toEqual({});
    expect(showHome).not.toHaveBeenCalled();
    expect(openFromLibrary(recording({}), { busy: () => false, info, target: t, showHome })).toBe(true);
    expect(showHome).toHaveBeenCalledOnce();
  });
});
