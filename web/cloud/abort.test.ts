// Every cloud call can be cancelled: the caller's signal reaches the request, an abort ends a
// long poll and the analysis retry's wait at once.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";
import { abortableSleep, analyzeWithRetry, AnalyzeKeyStore } from "./analyze";
import * as api from "./api";
import { AnalyzeHttpError } from "./errors";

let signals: (AbortSignal | null | undefined)[];
const fetchBefore = globalThis.fetch;

beforeEach(() => {
  installMemoryStorage();
  signals = [];
  globalThis.fetch = (async (_url: unknown, init?: RequestInit) => {
    signals.push(init?.signal);
    return new Response(JSON.stringify({ turns: [] }), { status: 200 });
  }) as typeof fetch;
});
afterEach(() => {
  globalThis.fetch = fetchBefore;
  vi.useRealTimers();
});

const wav = new Uint8Array([1, 2, 3]);

describe("cancelling cloud calls", () => {
  it.each<[string, (signal: AbortSignal) => Promise<unknown>]>([
    ["transcribeChunk", (s) => api.transcribeChunk(wav, "DU", 0, "t", s)],
    ["getJob", (s) => api.getJob("j", "t", s)],
    ["reanalyzeJob", (s) => api.reanalyzeJob("j", "general", "t", s)],
    ["mintLiveSession", (s) => api.mintLiveSession("t", s)],
    ["reconcileLiveSession", (s) => api.reconcileLiveSession("l", "t", s)],
    ["registerInstall", (s) => api.registerInstall(s)],
    ["pollDesktopAuth", (s) => api.pollDesktopAuth("n", s)],
    ["refreshDesktopSession", (s) => api.refreshDesktopSession("t", s)],
  ])("%s hands the caller's signal to its request", async (_name, call) => {
    const controller = new AbortController();
    await call(controller.signal);
    expect(signals).toEqual([controller.signal]);
  });

  it.each<[string, (signal: AbortSignal) => Promise<unknown>]>([
    ["longPollJob", (s) => api.longPollJob("http://x", "j", 30, "t", s)],
    ["fetchSystemConfig", (s) => api.fetchSystemConfig(5_000, s)],
    ["postJob", (s) => api.postJob("http://x", { bytes: wav, name: "a.wav", type: "audio/wav" }, [], "t", null, s)],
    ["reanalyzeTranscript", (s) => api.reanalyzeTranscript("text", "general", "t", { signal: s })],
    ["identifySpeakers", (s) => api.identifySpeakers([], [], "t", s)],
    ["postDiarize", (s) => api.postDiarize(wav, "t", undefined, s)],
  ])("%s ends when the caller aborts, though it has a time limit of its own", async (_name, call) => {
    globalThis.fetch = ((_url: unknown, init?: RequestInit) =>
      new Promise((_resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(init.signal?.reason));
      })) as typeof fetch;
    const controller = new AbortController();
    const pending = call(controller.signal);
    controller.abort(new Error("avbruten"));
    await expect(pending).rejects.toThrow("avbruten");
  });

  it.each<[string, number, () => Promise<unknown>]>([
    ["/analyze", 180_000, () => api.reanalyzeTranscript("text", "general", "t")],
    ["/identify-speakers", 120_000, () => api.identifySpeakers([], [], "t")],
    ["/diarize", 600_000, () => api.postDiarize(wav, "t")],
    ["POST /jobs", 600_000, () => api.postJob("http://x", { bytes: wav, name: "a.wav", type: "audio/wav" }, [], "t")],
  ])("%s fails once its time limit of %i ms has passed", async (_name, limitMs, call) => {
    vi.useFakeTimers();
    globalThis.fetch = ((_url: unknown, init?: RequestInit) =>
      new Promise((_resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(init.signal?.reason));
      })) as typeof fetch;
    let settled = false;
    const pending = call().finally(() => (settled = true));
    pending.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(limitMs - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).rejects.toThrow(api.TIME_LIMIT_TEXT);
  });

  it("an abort ends the wait between analysis retries, and no request follows", async () => {
    const controller = new AbortController();
    let calls = 0;
    const pending = analyzeWithRetry({
      text: "t",
      templateId: "general",
      token: "tok",
      keys: new AnalyzeKeyStore(() => "k"),
      signal: controller.signal,
      call: async () => {
        calls += 1;
        throw new AnalyzeHttpError("upptagen", 409, "upptagen", "request_in_progress");
      },
    });
    await vi.waitFor(() => expect(calls).toBe(1));
    controller.abort(new Error("stoppad"));
    await expect(pending).rejects.toThrow("stoppad");
    expect(calls).toBe(1);
  });

  it("a sleep resolves after its time unless aborted first", async () => {
    vi.useFakeTimers();
    const done = vi.fn();
    void abortableSleep(1_000).then(done);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(done).toHaveBeenCalledOnce();
    const aborted = new AbortController();
    aborted.abort("nej");
    await expect(abortableSleep(1_000, aborted.signal)).rejects.toBe("nej");
  });
});
