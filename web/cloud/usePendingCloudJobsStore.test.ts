// The pending store's stored form, and the claims.
import { beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage, type MemoryStorage } from "../stores/memoryStorage.testutil";
import {
  anyCloudJobClaimed,
  claimCloudJob,
  cloudJobClaimedFor,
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

  it("forgetting a recording removes its entries of every purpose and keeps the others", () => {
    const store = usePendingCloudJobsStore.getState();
    store.begin(4, "retranscribe", "u1");
    store.begin(4, "autosync", "u1");
    const other = store.begin(5, "autosync", "u1");
    store.forgetRecording(4);
    expect(JSON.parse(storage.getItem("vokt-pending-cloud-jobs")!)).toEqual({
      state: { jobs: { "5:autosync": other } },
      version: 1,
    });
  });

  it("a claim is held once per recording and purpose until it is released", () => {
    expect(claimCloudJob(1, "autosync")).toBe(true);
    expect(claimCloudJob(1, "autosync")).toBe(false);
    expect(claimCloudJob(1, "retranscribe")).toBe(true);
    expect(anyCloudJobClaimed()).toBe(true);
    expect([cloudJobClaimedFor(1), cloudJobClaimedFor(11)]).toEqual([true, false]);
    releaseCloudJob(1, "autosync");
    releaseCloudJob(1, "retranscribe");
    expect(anyCloudJobClaimed()).toBe(false);
    expect(cloudJobClaimedFor(1)).toBe(false);
    expect(claimCloudJob(1, "autosync")).toBe(true);
    releaseCloudJob(1, "autosync");
  });
});
