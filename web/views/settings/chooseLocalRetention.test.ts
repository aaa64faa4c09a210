import { describe, expect, it, vi } from "vitest";
import type { LocalAudioRetention } from "../../stores/settingsDefaults";
import { chooseLocalRetention, type RetentionChoiceDeps } from "./chooseLocalRetention";

function deps(current: LocalAudioRetention, over: Partial<RetentionChoiceDeps> = {}) {
  const log: string[] = [];
  const d: RetentionChoiceDeps = {
    current: () => current,
    store: (policy) => log.push(`store ${policy}`),
    confirm: vi.fn(async () => true),
    runRetention: vi.fn(async () => ({ deleted_count: 3, freed_bytes: 5 * 1024 ** 2, deleted_ids: [1, 2, 3] })),
    reloadUsage: () => log.push("usage"),
    success: (text) => log.push(`success ${text}`),
    info: (text) => log.push(`info ${text}`),
    error: (text) => log.push(`error ${text}`),
    ...over,
  };
  return { d, log };
}

describe("choosing how long audio stays on this computer", () => {
  it("asks with the policy's wording, stores it, cleans at once and tells what was freed", async () => {
    const { d, log } = deps("keep_all");
    await chooseLocalRetention("days_30", d);
    expect(d.confirm).toHaveBeenCalledWith(
      "Med denna gallringspolicy ljudfiler äldre än 30 dagar raderas — nu och automatiskt framöver. Transkript och analyser behålls alltid. Vill du fortsätta?",
    );
    expect(log).toEqual(["store days_30", "success Frigjorde 5 MB (3 ljudfiler).", "usage"]);
  });

  it("declining changes nothing; keeping everything never asks nor cleans", async () => {
    const declined = deps("keep_all", { confirm: async () => false });
    await chooseLocalRetention("gb_10", declined.d);
    expect(declined.log).toEqual([]);
    expect(declined.d.runRetention).not.toHaveBeenCalled();
    const keep = deps("days_90");
    await chooseLocalRetention("keep_all", keep.d);
    expect(keep.d.confirm).not.toHaveBeenCalled();
    expect(keep.log).toEqual(["store keep_all"]);
    expect(keep.d.runRetention).not.toHaveBeenCalled();
  });

  it("the same policy again runs without a question; nothing to clean and a failure have their own toasts", async () => {
    const nothing = deps("days_90", {
      runRetention: async () => ({ deleted_count: 0, freed_bytes: 0, deleted_ids: [] }),
    });
    await chooseLocalRetention("days_90", nothing.d);
    expect(nothing.d.confirm).not.toHaveBeenCalled();
    expect(nothing.log).toEqual(["store days_90", "info Inga ljudfiler behövde gallras.", "usage"]);
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const failed = deps("days_90", { runRetention: async () => Promise.reject(new Error("disken är låst")) });
    await chooseLocalRetention("days_90", failed.d);
    expect(failed.log).toEqual(["store days_90", "error Gallringen misslyckades: disken är låst"]);
    quiet.mockRestore();
  });
});
