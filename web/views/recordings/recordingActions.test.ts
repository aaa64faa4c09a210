import { describe, expect, it, vi } from "vitest";
import { deleteQuestion, deleteRecording, syncRecording, type DeleteDeps, type SyncDeps } from "./recordingActions";
import { UnauthorizedError } from "../../cloud/errors";
import { recordingRow } from "../../native/recordingRow.testutil";

function syncDeps(over: Partial<SyncDeps> = {}) {
  const log: string[] = [];
  const deps: SyncDeps = {
    getToken: () => "tok",
    claim: vi.fn(() => true),
    release: vi.fn(),
    setSyncing: (id) => log.push(`syncing ${id}`),
    upload: vi.fn(async () => ({ id: "job-9" })),
    updateStatus: vi.fn(async () => null),
    markSynced: (id, job) => log.push(`marked ${id} ${job}`),
    reload: async () => void log.push("reload"),
    siteHost: "vokt.se",
    info: (text) => log.push(`info ${text}`),
    success: (text) => log.push(`success ${text}`),
    reportError: (code, text, properties) => log.push(`error ${code} ${text} ${properties.action}`),
    errorSlug: () => "slug",
    ...over,
  };
  return { deps, log };
}

describe("Synka", () => {
  it("uploads, stores the job, tells where it shows, and ends with the claim released", async () => {
    const { deps, log } = syncDeps();
    await syncRecording(recordingRow(), deps);
    expect(deps.upload).toHaveBeenCalledWith("/r/session_7.wav", "tok");
    expect(deps.updateStatus).toHaveBeenCalledWith(7, "job-9");
    expect(log).toEqual([
      "syncing 7",
      "info Synkar till molnet...",
      "success Synkad till molnet — visas nu i dashboarden på vokt.se.",
      "marked 7 job-9",
      "reload",
      "syncing null",
    ]);
    expect(deps.claim).toHaveBeenCalledWith(7);
    expect(deps.release).toHaveBeenCalledWith(7);
  });

  it.each([
    [
      new UnauthorizedError("token expired"),
      "error unauthorized Din session är inte längre giltig. Logga in igen. cloud_sync",
    ],
    [
      new Error("Kunde inte ladda upp: trasig"),
      "error slug Synk misslyckades: Kunde inte ladda upp: trasig cloud_sync",
    ],
    [new Error(""), "error slug Synk misslyckades: okänt fel cloud_sync"],
  ])("a failed upload (%s) is reported and the row keeps its status", async (failure, line) => {
    const { deps, log } = syncDeps({ upload: async () => Promise.reject(failure) });
    await syncRecording(recordingRow(), deps);
    expect(log).toEqual(["syncing 7", "info Synkar till molnet...", line, "syncing null"]);
    expect(deps.updateStatus).not.toHaveBeenCalled();
    expect(deps.release).toHaveBeenCalledWith(7);
  });

  it.each([
    [
      "deleted audio",
      recordingRow({ audio_deleted: true }),
      {},
      "error audio_deleted Ljudfilen är raderad — molnsynk kräver ljudet. Transkript och analys finns kvar. cloud_sync",
    ],
    [
      "no token",
      recordingRow(),
      { getToken: () => null },
      "error unauthorized Logga in för att synka till molnet. cloud_sync",
    ],
    ["claim held", recordingRow(), { claim: () => false }, "info Mötet synkas redan."],
  ])("%s: nothing is uploaded", async (_, r, over, line) => {
    const { deps, log } = syncDeps(over);
    await syncRecording(r, deps);
    expect(log).toEqual([line]);
    expect(deps.upload).not.toHaveBeenCalled();
    expect(deps.release).not.toHaveBeenCalled();
  });
});

function deleteDeps(over: Partial<DeleteDeps> = {}) {
  const deps: DeleteDeps = {
    isBusy: () => false,
    confirm: vi.fn(async () => true),
    deleteRow: vi.fn(async () => null),
    forgetRecording: vi.fn(),
    isShown: () => false,
    resetHome: vi.fn(),
    reload: vi.fn(async () => {}),
    info: vi.fn(),
    ...over,
  };
  return deps;
}

describe("delete", () => {
  it("asks, deletes, forgets the pending jobs and reloads; the shown recording returns home to ready", async () => {
    const deps = deleteDeps({ isShown: (id) => id === 7 });
    await deleteRecording(recordingRow(), deps);
    expect(deps.confirm).toHaveBeenCalledWith(deleteQuestion);
    expect(deps.deleteRow).toHaveBeenCalledWith(7);
    expect(deps.forgetRecording).toHaveBeenCalledWith(7);
    expect(deps.resetHome).toHaveBeenCalled();
    expect(deps.reload).toHaveBeenCalled();
  });

  it("a declined question or a failed delete changes nothing", async () => {
    const declined = deleteDeps({ confirm: async () => false });
    await deleteRecording(recordingRow(), declined);
    expect(declined.deleteRow).not.toHaveBeenCalled();
    const failing = deleteDeps({ deleteRow: async () => Promise.reject(new Error("låst")) });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await deleteRecording(recordingRow(), failing);
    expect(error).toHaveBeenCalledWith("Failed to delete recording:", expect.any(Error));
    expect(failing.forgetRecording).not.toHaveBeenCalled();
    expect(failing.reload).not.toHaveBeenCalled();
    error.mockRestore();
  });

  it.each([
    ["being finished", recordingRow({ processing_state: "processing" }), false],
    ["the page still works on", recordingRow(), true],
  ])("a recording %s is refused before any question", async (_, r, busy) => {
    const deps = deleteDeps({ isBusy: () => busy });
    await deleteRecording(r, deps);
    expect(deps.info).toHaveBeenCalledWith("Vänta tills mötet är klart.");
    expect(deps.confirm).not.toHaveBeenCalled();
    expect(deps.deleteRow).not.toHaveBeenCalled();
  });

  it("a cloud flow that takes the recording while the question is open keeps it", async () => {
    let claimed = false;
    const deps = deleteDeps({
      isBusy: () => claimed,
      confirm: async () => {
        claimed = true;
        return true;
      },
    });
    await deleteRecording(recordingRow(), deps);
    expect(deps.info).toHaveBeenCalledWith("Vänta tills mötet är klart.");
    expect(deps.deleteRow).not.toHaveBeenCalled();
  });
});
