// Jobs of a former run after sign-in, and where a finished job's result goes.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const toasts = vi.hoisted(() => ({ success: [] as string[], error: [] as string[] }));
vi.mock("sonner", () => ({
  toast: { success: (t: string) => toasts.success.push(t), error: (t: string) => toasts.error.push(t), info: () => 0 },
}));

import type { Recording } from "../stores/types";
import { takeOnScreenOwner } from "../stores/shownRecording";
import { useAppStore } from "../stores/useAppStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { installCloudKit, json, type CloudKit } from "./cloudJobTestKit.testutil";
import { RESUMED_JOB_SAVED_TEXT, resumePendingCloudJobs } from "./resumePendingCloudJobs";
import { saveCloudJobResult } from "./saveCloudJobResult";
import { PENDING_JOB_MAX_AGE_MS } from "./pendingJobs";
import { usePendingCloudJobsStore } from "./usePendingCloudJobsStore";
import type { Job } from "./types";

let kit: CloudKit;
beforeEach(() => {
  toasts.success.length = 0;
  toasts.error.length = 0;
  kit = installCloudKit({ cloudJobsAsync: true });
});
afterEach(() => kit.uninstall());

const row = (id: number): Recording =>
  ({
    id,
    file_path: `/r/${id}.wav`,
    speaker_map: null,
    analysis_json: null,
    cloud_transcript: null,
    cloud_segments: null,
  }) as Recording;
const job: Job = {
  id: "j1",
  status: "COMPLETED",
  result: { text: " Hej på er ", segments: [{ start: 0, end: 2, text: "Hej på er", speaker: "TALARE 1" }] },
  analysis: { summary: "Kort möte", key_decisions: ["A"], action_items: [] },
};

describe("resuming pending jobs", () => {
  it("waits for the job without a new upload, stores it on its row, shows the toast and forgets the entry", async () => {
    const store = usePendingCloudJobsStore.getState();
    store.begin(7, "autosync", "u1");
    store.setJobId(7, "autosync", "j1");
    kit.script(() => json(job));
    useAppStore.getState().setActiveJob(row(3));
    await expect(resumePendingCloudJobs()).resolves.toBe(1);
    expect(kit.requests.map((r) => `${r.method} ${r.url}`)).toEqual(["GET http://cloud.test/api/v1/jobs/j1?wait=20"]);
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 7, transcript: "Hej på er" }]);
    expect(kit.bridge.callsOf("save_analysis_to_db")[0]).toMatchObject({ id: 7, template: "general" });
    expect(toasts.success).toEqual([RESUMED_JOB_SAVED_TEXT]);
    expect(usePendingCloudJobsStore.getState().jobs).toEqual({});
    // Another recording is shown: the view stays as it was.
    expect(useAppStore.getState().activeJob?.id).toBe(3);
    expect(useAppStore.getState().analysisData).toBeNull();
  });

  it("drops entries without a job id and those over 24 hours; other users' entries stay", async () => {
    const now = Date.now();
    usePendingCloudJobsStore.setState({
      jobs: {
        "1:autosync": { recordingId: 1, purpose: "autosync", key: "k1", jobId: null, startedAt: now, userId: "u1" },
        "2:autosync": {
          recordingId: 2,
          purpose: "autosync",
          key: "k2",
          jobId: "j2",
          startedAt: now - PENDING_JOB_MAX_AGE_MS - 1,
          userId: "u1",
        },
        "3:autosync": { recordingId: 3, purpose: "autosync", key: "k3", jobId: "j3", startedAt: now, userId: "u2" },
      },
    });
    await expect(resumePendingCloudJobs(now)).resolves.toBe(0);
    expect(Object.keys(usePendingCloudJobsStore.getState().jobs)).toEqual(["3:autosync"]);
    expect(kit.requests).toEqual([]);
  });
});

describe("a finished job's result", () => {
  it("goes to its own row; the view changes only while that recording is shown at the write", async () => {
    useAppStore.getState().setActiveJob(row(7));
    const hold = kit.bridge.hold("save_cloud_transcript_to_db");
    const saving = saveCloudJobResult(job, 7, takeOnScreenOwner(7));
    await hold.waitFor(1);
    useAppStore.getState().setActiveJob(row(9));
    hold.release();
    await saving;
    expect(kit.bridge.callsOf("save_cloud_segments_to_db")[0]).toMatchObject({ id: 7 });
    expect(useAppStore.getState().activeJob).toMatchObject({ id: 9, cloud_transcript: null, cloud_segments: null });
  });

  it("all-MOLN segments: empty cloud_segments, and the whole text as one MOLN segment when shown", async () => {
    useAppStore.getState().setActiveJob(row(7));
    const moln: Job = {
      id: "j",
      status: "COMPLETED",
      result: { text: "Allt i ett", segments: [{ start: 0, end: 1, text: "Allt i ett", speaker: "MOLN" }] },
    };
    await expect(saveCloudJobResult(moln, 7, takeOnScreenOwner(7))).resolves.toBe(3);
    expect(kit.bridge.callsOf("save_cloud_segments_to_db")).toEqual([{ id: 7, cloudSegments: "" }]);
    expect(useTranscriptionStore.getState().segments).toEqual([
      expect.objectContaining({ id: -1, speaker: "MOLN", text: "Allt i ett" }),
    ]);
  });

  it("analysis_failed: transcript stored, no analysis written, the failure shown", async () => {
    const failed: Job = {
      id: "j",
      status: "COMPLETED",
      result: { text: "Text", analysis_failed: true },
      analysis: { summary: "x" },
    };
    await saveCloudJobResult(failed, 7, null);
    expect(kit.bridge.callsOf("save_analysis_to_db")).toEqual([]);
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 7, transcript: "Text" }]);
    expect(toasts.error).toEqual(["AI-analysen misslyckades. Transkriptet är sparat, försök igen med Starta analys."]);
  });
});
