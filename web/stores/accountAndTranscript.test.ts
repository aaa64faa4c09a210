import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage, type MemoryStorage } from "./memoryStorage.testutil";

type AuthModule = typeof import("./useAuthStore");

async function loadAuth(record?: unknown): Promise<[AuthModule, MemoryStorage]> {
  const storage = installMemoryStorage(
    record === undefined ? {} : { vokt_auth: typeof record === "string" ? record : JSON.stringify(record) },
  );
  vi.resetModules();
  return [await import("./useAuthStore"), storage];
}

const t0 = Date.UTC(2026, 11, 16, 12, 0, 0);
const nowS = t0 / 1000;

describe("the account", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["absent", undefined, { isSignedIn: false, token: null }],
    ["not JSON (left in place)", "{oops", { isSignedIn: false, token: null }],
    [
      "valid",
      { token: "tok", userId: "u1", email: "a@b.se", expiresAt: nowS + 60, isSignedIn: false },
      { isSignedIn: true, token: "tok", userId: "u1", email: "a@b.se" },
    ],
    [
      "no expiry: token loads, signed out",
      { token: "tok", userId: "u1", isSignedIn: true },
      { isSignedIn: false, token: "tok", expiresAt: null },
    ],
    ["numeric user id", { token: "tok", userId: 42, expiresAt: nowS + 60 }, { userId: "42", isSignedIn: true }],
  ])("loads %s", async (_name, record, expected) => {
    vi.useFakeTimers({ now: t0 });
    const [{ useAuthStore }, storage] = await loadAuth(record);
    expect(useAuthStore.getState()).toMatchObject(expected);
    if (typeof record === "string") expect(storage.getItem("vokt_auth")).toBe(record);
  });

  it("a record that expired while closed is removed at start", async () => {
    vi.useFakeTimers({ now: t0 });
    const [{ useAuthStore }, storage] = await loadAuth({ token: "tok", userId: "u", expiresAt: nowS - 1 });
    expect(useAuthStore.getState().isSignedIn).toBe(false);
    expect(storage.getItem("vokt_auth")).toBeNull();
  });

  it("getToken across the expiry", async () => {
    vi.useFakeTimers({ now: t0 });
    const [{ useAuthStore }, storage] = await loadAuth({ token: "tok", userId: "u", expiresAt: nowS + 10 });
    expect(useAuthStore.getState().getToken()).toBe("tok");
    vi.setSystemTime(t0 + 10_000);
    expect(useAuthStore.getState().getToken()).toBe("tok");
    vi.setSystemTime(t0 + 10_001);
    expect(useAuthStore.getState().getToken()).toBeNull();
    expect(useAuthStore.getState().isSignedIn).toBe(false);
    expect(storage.getItem("vokt_auth")).toBeNull();
  });

  it("getToken without an expiry is null", async () => {
    const [{ useAuthStore }] = await loadAuth({ token: "tok", userId: "u" });
    expect(useAuthStore.getState().getToken()).toBeNull();
  });

  it("setSession writes the record in its order; clearSession removes it", async () => {
    const [{ useAuthStore }, storage] = await loadAuth();
    useAuthStore.getState().setSession("tok", { id: "u9", email: "e@x.se" }, 2_000_000_000);
    expect(storage.getItem("vokt_auth")).toBe(
      '{"token":"tok","userId":"u9","email":"e@x.se","expiresAt":2000000000,"isSignedIn":true}',
    );
    expect(useAuthStore.getState().isSignedIn).toBe(true);
    useAuthStore.getState().clearSession();
    expect(storage.getItem("vokt_auth")).toBeNull();
    expect(useAuthStore.getState()).toMatchObject({ token: null, userId: null, email: null, expiresAt: null });
  });

  it("the asynchronous-job switch: unknown until a sign-in answer is read, on only for true, not stored", async () => {
    const [{ useAuthStore }, storage] = await loadAuth();
    expect(useAuthStore.getState().cloudJobsAsync).toBeNull();
    for (const [value, on] of [
      [true, true],
      ["true", false],
      [1, false],
      [undefined, false],
    ] as const) {
      useAuthStore.getState().setSession("tok", { id: "u9", cloud_jobs_async: value }, 2_000_000_000);
      expect(useAuthStore.getState().cloudJobsAsync).toBe(on);
    }
    expect(storage.getItem("vokt_auth")).not.toContain("cloud_jobs_async");
    useAuthStore.getState().clearSession();
    expect(useAuthStore.getState().cloudJobsAsync).toBeNull();
  });
});

describe("the live transcript", () => {
  afterEach(() => vi.useRealTimers());
  const seg = (i: number) => ({ text: `ord ${i}`, start_time: i, end_time: i + 1, timestamp: 1000 + i, speaker: "DU" });

  async function loadTranscription(initial: Record<string, string> = {}) {
    const storage = installMemoryStorage(initial);
    vi.resetModules();
    const module = await import("./useTranscriptionStore");
    return [module.useTranscriptionStore, storage, module.flushTranscriptWrites] as const;
  }

  it("stores the segments alone and shows them again after a restart", async () => {
    vi.useFakeTimers();
    const [store, storage] = await loadTranscription();
    store.getState().setIsProcessing(true);
    store.getState().addSegment(seg(0));
    store.getState().addSegment(seg(1));
    expect(storage.getItem("vokt-transcription-session")).toBe('{"state":{"segments":[]},"version":0}');
    vi.advanceTimersByTime(500);
    const raw = storage.getItem("vokt-transcription-session")!;
    expect(JSON.parse(raw)).toEqual({ state: { segments: [seg(0), seg(1)] }, version: 0 });
    const [again] = await loadTranscription({ "vokt-transcription-session": raw });
    expect(again.getState().segments).toEqual([seg(0), seg(1)]);
    expect(again.getState().isProcessing).toBe(false);
  });

  it("appends, replaces and clears with the stored record always equal to the state", async () => {
    const [store, storage, flush] = await loadTranscription();
    const storedSegments = () => JSON.parse(storage.getItem("vokt-transcription-session")!).state.segments;
    store.getState().addSegment(seg(0));
    store.getState().setSegments([seg(5), seg(6)]);
    expect(storedSegments()).toEqual([seg(5), seg(6)]);
    store.getState().addSegment(seg(7));
    store.getState().addSegment(seg(9));
    flush();
    expect(storedSegments()).toEqual([seg(5), seg(6), seg(7), seg(9)]);
    store.getState().addSegment(seg(10));
    store.getState().clearSegments();
    expect(storedSegments()).toEqual([]);
    store.getState().addSegment(seg(8));
    flush();
    expect(storedSegments()).toEqual([seg(8)]);
    store.getState().setIsProcessing(true);
    expect(storedSegments()).toEqual([seg(8)]);
  });

  it.each([
    ["other version", JSON.stringify({ state: { segments: [seg(1)] }, version: 3 })],
    ["broken JSON", "[[["],
    ["segments not a list", JSON.stringify({ state: { segments: "x" }, version: 0 })],
  ])("drops a stored transcript with %s", async (_name, raw) => {
    const [store] = await loadTranscription({ "vokt-transcription-session": raw });
    expect(store.getState().segments).toEqual([]);
  });
});
