import { describe, expect, it } from "vitest";

import {
  PENDING_JOB_MAX_AGE_MS,
  beginPendingJob,
  createJobClaims,
  pendingJobKey,
  planResume,
  withJobId,
  withoutJob,
  withoutRecording,
  type PendingCloudJob,
  type PendingJobs,
} from "./pendingJobs";

const NOW = 1_750_000_000_000;
const entry = (fields: Partial<PendingCloudJob>): PendingCloudJob => ({
  recordingId: 1,
  purpose: "autosync",
  key: "k",
  jobId: "job",
  startedAt: NOW,
  userId: "u1",
  ...fields,
});
const store = (...entries: PendingCloudJob[]): PendingJobs =>
  Object.fromEntries(entries.map((e) => [pendingJobKey(e.recordingId, e.purpose), e]));

describe("the pending store's changes", () => {
  it("begin keeps the user's own entry and replaces another user's", () => {
    let n = 0;
    const newKey = () => `key-${++n}`;
    const first = beginPendingJob({}, { recordingId: 7, purpose: "retranscribe" }, "u1", NOW, newKey);
    expect(first.entry).toEqual({
      recordingId: 7,
      purpose: "retranscribe",
      key: "key-1",
      jobId: null,
      startedAt: NOW,
      userId: "u1",
    });
    expect(Object.keys(first.jobs)).toEqual(["7:retranscribe"]);

    const withId = withJobId(first.jobs, { recordingId: 7, purpose: "retranscribe" }, "j9");
    const again = beginPendingJob(withId, { recordingId: 7, purpose: "retranscribe" }, "u1", NOW + 5, newKey);
    expect(again.jobs).toBe(withId);
    expect(again.entry).toMatchObject({ key: "key-1", jobId: "j9", startedAt: NOW });

    const other = beginPendingJob(withId, { recordingId: 7, purpose: "retranscribe" }, "u2", NOW + 5, newKey);
    expect(other.entry).toMatchObject({ key: "key-2", jobId: null, userId: "u2", startedAt: NOW + 5 });
  });

  it("finish and the removal of a recording forget only what they name", () => {
    const jobs = store(entry({}), entry({ purpose: "retranscribe" }), entry({ recordingId: 2 }));
    expect(Object.keys(withoutJob(jobs, { recordingId: 1, purpose: "autosync" }))).toEqual([
      "1:retranscribe",
      "2:autosync",
    ]);
    expect(withoutJob(jobs, { recordingId: 3, purpose: "autosync" })).toBe(jobs);
    expect(Object.keys(withoutRecording(jobs, 1))).toEqual(["2:autosync"]);
    expect(withJobId(jobs, { recordingId: 9, purpose: "autosync" }, "x")).toBe(jobs);
  });
});

describe("planResume", () => {
  it.each<[string, Partial<PendingCloudJob>, "drop" | "resume" | "left"]>([
    ["a fresh job of this user", {}, "resume"],
    ["exactly 24 hours old", { startedAt: NOW - PENDING_JOB_MAX_AGE_MS }, "resume"],
    ["a millisecond over 24 hours", { startedAt: NOW - PENDING_JOB_MAX_AGE_MS - 1 }, "drop"],
    ["no job id: the upload never answered", { jobId: null }, "drop"],
    ["an empty job id", { jobId: "" }, "drop"],
    ["another user's job", { userId: "u2" }, "left"],
    ["another user's old job", { userId: "u2", startedAt: 0 }, "left"],
  ])("%s", (_what, fields, where) => {
    const e = entry(fields);
    const plan = planResume(store(e), "u1", NOW);
    expect(plan.drop).toEqual(where === "drop" ? [e] : []);
    expect(plan.resume).toEqual(where === "resume" ? [e] : []);
  });
});

describe("job claims", () => {
  it("hold one (recording, purpose) pair at a time", () => {
    const claims = createJobClaims();
    expect(claims.claim({ recordingId: 1, purpose: "autosync" })).toBe(true);
    expect(claims.claim({ recordingId: 1, purpose: "autosync" })).toBe(false);
    expect(claims.claim({ recordingId: 1, purpose: "retranscribe" })).toBe(true);
    expect(claims.isClaimed(1)).toBe(true);
    expect(claims.isClaimed(11)).toBe(false);
    claims.release({ recordingId: 1, purpose: "autosync" });
    claims.release({ recordingId: 1, purpose: "retranscribe" });
    expect(claims.isClaimed(1)).toBe(false);
    expect(claims.claim({ recordingId: 1, purpose: "autosync" })).toBe(true);
  });
});
