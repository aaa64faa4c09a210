import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../native/fakeBridge.testutil";

const api = vi.hoisted(() => ({ reanalyzeJob: vi.fn(), reanalyzeTranscript: vi.fn() }));
vi.mock("../cloud/api", () => api);

import { AnalyzeKeyStore } from "../cloud/analyze";
import { AnalyzeHttpError, CloudJobNotFoundError, UnauthorizedError } from "../cloud/errors";
import type { TranscriptSegment } from "../transcript/transcriptText";
import { analysisText, copyText, forgetCloudJob, runReanalysis } from "./transcriptActions";

const seg = (speaker: string, start: number, end: number, text: string): TranscriptSegment => ({
  speaker,
  start_time: start,
  end_time: end,
  text,
});

describe("the text of the minutes", () => {
  it("analysisText prefers the cloud transcript", () => {
    expect(analysisText({ cloud_transcript: "  Moln  " }, [seg("DU", 0, 1, "a")])).toBe("Moln");
    expect(analysisText({ cloud_transcript: "   " }, [seg("DU", 0, 1, "a"), seg("DU", 1, 2, "b")])).toBe("a b");
    expect(analysisText(null, [])).toBe("");
  });
});

describe("native calls", () => {
  let failWith: string | null = null;
  const bridge = installFakeBridge({
    fallback: () => {
      if (failWith) throw failWith;
      return null;
    },
  });
  const callList = () => bridge.calls.map(({ command, args }) => [command, args]);
  const writeText = vi.fn(async (_text: string) => {});
  Object.defineProperty(globalThis, "navigator", { value: { clipboard: { writeText } }, configurable: true });
  afterEach(() => {
    bridge.calls.length = 0;
    failWith = null;
    writeText.mockReset();
    vi.restoreAllMocks();
  });

  it("copyText uses the plug-in, then the web view's clipboard", async () => {
    await copyText("Hej");
    expect(callList()).toEqual([["plugin:clipboard-manager|write_text", { text: "Hej" }]]);
    expect(writeText).not.toHaveBeenCalled();
    failWith = "no plugin";
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await copyText("Då");
    expect(writeText).toHaveBeenCalledWith("Då");
    expect(warn.mock.calls[0]![0]).toBe("Urklipp via plugin misslyckades, provar webbläsarens API:");
    writeText.mockRejectedValueOnce(new Error("denied"));
    await expect(copyText("x")).rejects.toThrow("denied");
  });

  it("forgetCloudJob makes the recording local", async () => {
    expect(await forgetCloudJob(12)).toEqual({ sync_status: "local", cloud_job_id: null });
    expect(callList()).toEqual([["update_recording_status", { id: 12, status: "local", cloudJobId: null }]]);
    failWith = "låst";
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await forgetCloudJob(12)).toBeNull();
  });
});

describe("runReanalysis", () => {
  afterEach(() => {
    api.reanalyzeJob.mockReset();
    api.reanalyzeTranscript.mockReset();
  });
  const base = { fullText: "Hela texten", templateId: "general", token: "tok" };
  const naming = { turns: [{ speaker: "DU", text: "Hej", start: 0 }], participantHints: ["Eva"] };

  it("cloudSync off never calls the job endpoint; naming and the key go with the analysis", async () => {
    api.reanalyzeTranscript.mockResolvedValue({ summary: "Kort" });
    const keys = new AnalyzeKeyStore(() => "key-1");
    const result = await runReanalysis({ ...base, cloudJobId: "job-1", cloudSync: false, keys, naming });
    expect(result).toEqual({ raw: { summary: "Kort" }, cloudJobGone: false });
    expect(api.reanalyzeJob).not.toHaveBeenCalled();
    expect(api.reanalyzeTranscript).toHaveBeenCalledWith("Hela texten", "general", "tok", {
      idempotencyKey: "key-1",
      naming,
    });
  });

  it("a cloud job's analysis; a vanished job falls back to the local analysis", async () => {
    api.reanalyzeJob.mockResolvedValueOnce({ id: "j", status: "COMPLETED", analysis: { summary: "Från jobbet" } });
    expect(await runReanalysis({ ...base, cloudJobId: "j", cloudSync: true })).toEqual({
      raw: { summary: "Från jobbet" },
      cloudJobGone: false,
    });
    api.reanalyzeJob.mockRejectedValueOnce(new CloudJobNotFoundError("saknas"));
    api.reanalyzeTranscript.mockResolvedValueOnce({ summary: "Lokal" });
    expect(await runReanalysis({ ...base, cloudJobId: "j", cloudSync: true })).toEqual({
      raw: { summary: "Lokal" },
      cloudJobGone: true,
    });
    expect(api.reanalyzeTranscript).toHaveBeenCalledWith("Hela texten", "general", "tok", {});
  });

  it("passes other errors on and refuses an answer without a summary", async () => {
    api.reanalyzeJob.mockRejectedValueOnce(new UnauthorizedError("x"));
    await expect(runReanalysis({ ...base, cloudJobId: "j", cloudSync: true })).rejects.toThrow("Unauthorized: x");
    api.reanalyzeTranscript.mockRejectedValueOnce(new AnalyzeHttpError("För stort: x", 413, "x", null));
    await expect(runReanalysis({ ...base, cloudSync: false })).rejects.toThrow("För stort: x");
    api.reanalyzeTranscript.mockResolvedValueOnce({ summary: "  " });
    await expect(runReanalysis({ ...base, cloudSync: false })).rejects.toThrow("Omanalysen gav ingen sammanfattning.");
  });
});
