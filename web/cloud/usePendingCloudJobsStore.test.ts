// The pending store's stored form, and the claims.
import { beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage, type MemoryStorage } from "../stores/memoryStorage.testutil";
import {
  anyCloudJobClaimed,
  claimCloudJob,
  releaseCloudJob,
  usePendingCloudJobsStore,
} from "./usePendingCloudJobsStore";

let storage: MemoryStorage;
beforeEach(() => {
  storage = installMemoryStorage();
  usePendingCloudJobsStore.setState({ jobs: {} });
});

describe("pending cloud jobs", () => {
  it("are written at each change as the state store's envelope under their key, version 1", () => {
    const entry = usePendingCloudJobsStore.getState().begin(4, "retranscribe", "u1");
    usePendingCloudJobsStore.getState().setJobId(4, "retranscribe", "j4");
    const stored = JSON.parse(storage.getItem("vokt-pending-cloud-jobs")!) as unknown;
    expect(stored).toEqual({
      state: { jobs: { "4:retranscribe": { ...entry, jobId: "j4" } } },
      version: 1,
    });
    expect(usePendingCloudJobsStore.getState().begin(4, "retranscribe", "u1").key).toBe(entry.key);
    usePendingCloudJobsStore.getState().finish(4, "retranscribe");
    expect(JSON.parse(storage.getItem("vokt-pending-cloud-jobs")!)).toEqual({ state: { jobs: {} }, version: 1 });
  });

  it("a claim is held once per recording and purpose until it is released", () => {
    expect(claimCloudJob(1, "autosync")).toBe(true);
    expect(claimCloudJob(1, "autosync")).toBe(false);
    expect(claimCloudJob(1, "retranscribe")).toBe(true);
    expect(anyCloudJobClaimed()).toBe(true);
    releaseCloudJob(1, "autosync");
    releaseCloudJob(1, "retranscribe");
    expect(anyCloudJobClaimed()).toBe(false);
    expect(claimCloudJob(1, "autosync")).toBe(true);
    releaseCloudJob(1, "autosync");
  });
});
