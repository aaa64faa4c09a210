import { describe, expect, it, vi } from "vitest";

import type { LongPollResult } from "./api";
import { UnauthorizedError } from "./errors";
import {
  JOB_GONE_TEXT,
  JOB_TIMED_OUT_TEXT,
  awaitCloudJob,
  failedJobMessage,
  settleCloudJob,
  type CloudJobWaitDeps,
} from "./cloudJobWait";
import type { Job } from "./types";

const job = (status: Job["status"], error_message?: string | null): Job => ({ id: "j1", status, error_message });

describe("settleCloudJob", () => {
  it.each([
    ["För långt: Mötet är 700 minuter.", "För långt: Mötet är 700 minuter."],
    ["Ljudet gick inte att avkoda", "Kunde inte ladda upp: Ljudet gick inte att avkoda"],
    ["", "Kunde inte ladda upp: Bearbetningen misslyckades."],
    [null, "Kunde inte ladda upp: Bearbetningen misslyckades."],
    [undefined, "Kunde inte ladda upp: Bearbetningen misslyckades."],
    ["  För långt: med blanksteg före", "Kunde inte ladda upp:   För långt: med blanksteg före"],
  ])("a failed job with %j fails with %j", (message, text) => {
    const finish = vi.fn();
    expect(failedJobMessage(job("FAILED", message))).toBe(text);
    expect(() => settleCloudJob(job("FAILED", message), finish)).toThrow(text);
    expect(finish).toHaveBeenCalledTimes(1);
  });

  it("a completed job is returned and leaves the pending store", () => {
    const finish = vi.fn();
    const done = job("COMPLETED");
    expect(settleCloudJob(done, finish)).toBe(done);
    expect(finish).toHaveBeenCalledTimes(1);
  });
});

// A clock that moves only by the loop's own sleeps and by the time each poll is held.
function harness(answers: (LongPollResult | Error)[], options: Partial<CloudJobWaitDeps> & { pollMs?: number } = {}) {
  let time = 1_000_000;
  const sleeps: number[] = [];
  const polls: { at: number; waitS: number; token: string }[] = [];
  const finish = vi.fn();
  const deps: CloudJobWaitDeps = {
    now: () => time,
    sleep: async (ms) => {
      sleeps.push(ms);
      time += ms;
    },
    pollSettings: () => ({ pollS: 5, waitS: 20 }),
    getToken: () => "tok",
    poll: async (waitS, token) => {
      polls.push({ at: time, waitS, token });
      time += options.pollMs ?? 0;
      const next = answers.shift() ?? { kind: "no_answer", error: new Error("offline") };
      if (next instanceof Error) throw next;
      return next;
    },
    finish,
    ...options,
  };
  return { deps, sleeps, polls, finish, start: time };
}

const pending: LongPollResult = { kind: "job", job: job("PROCESSING") };
const completed: LongPollResult = { kind: "job", job: job("COMPLETED") };
const offline: LongPollResult = { kind: "no_answer", error: new TypeError("Failed to fetch") };

describe("awaitCloudJob", () => {
  it("polls with the settings read anew each time and pauses pollS between unfinished answers", async () => {
    const settings = [
      { pollS: 5, waitS: 20 },
      { pollS: 7, waitS: 30 },
      { pollS: 1, waitS: 60 },
    ];
    const h = harness([pending, pending, completed], {
      pollSettings: () => settings.shift() ?? { pollS: 1, waitS: 1 },
    });
    await expect(awaitCloudJob(h.deps)).resolves.toEqual(job("COMPLETED"));
    expect(h.polls.map((p) => [p.waitS, p.token])).toEqual([
      [20, "tok"],
      [30, "tok"],
      [60, "tok"],
    ]);
    expect(h.sleeps).toEqual([5_000, 7_000]);
    expect(h.finish).toHaveBeenCalledTimes(1);
  });

  it("backs off 2, 4, 8, 16, 30, 30 s without an answer or on a server error, and a good answer resets it", async () => {
    const h = harness([
      offline,
      offline,
      { kind: "retry", status: 502 },
      offline,
      offline,
      offline,
      pending,
      offline,
      completed,
    ]);
    await awaitCloudJob(h.deps);
    expect(h.sleeps).toEqual([2_000, 4_000, 8_000, 16_000, 30_000, 30_000, 5_000, 2_000]);
  });

  it("never polls faster than twice a second nor asks for less than 1 s of long poll", async () => {
    const h = harness([pending, pending, pending, completed], {
      pollSettings: () => ({ pollS: 0.000001, waitS: 0.000001 }),
    });
    await awaitCloudJob(h.deps);
    expect(h.polls.every((p) => p.waitS === 1)).toBe(true);
    const gaps = h.polls.slice(1).map((p, i) => p.at - (h.polls[i]?.at ?? 0));
    expect(gaps).toEqual([500, 500, 500]);
  });

  it("a failed job fails with its text and leaves the pending store", async () => {
    const h = harness([pending, { kind: "job", job: job("FAILED", "") }]);
    await expect(awaitCloudJob(h.deps)).rejects.toThrow("Kunde inte ladda upp: Bearbetningen misslyckades.");
    expect(h.finish).toHaveBeenCalledTimes(1);
  });

  it("a job the service no longer has removes the entry", async () => {
    const h = harness([pending, { kind: "gone" }]);
    await expect(awaitCloudJob(h.deps)).rejects.toThrow(JOB_GONE_TEXT);
    expect(h.finish).toHaveBeenCalledTimes(1);
  });

  it("a 401 and a missing token fail and keep the entry", async () => {
    const unauthorized = harness([pending, new UnauthorizedError("token expired")]);
    await expect(awaitCloudJob(unauthorized.deps)).rejects.toThrow("Unauthorized: token expired");
    expect(unauthorized.finish).not.toHaveBeenCalled();

    const tokens = ["tok", null];
    const signedOut = harness([pending], { getToken: () => tokens.shift() ?? null });
    await expect(awaitCloudJob(signedOut.deps)).rejects.toThrow("Unauthorized: inte inloggad.");
    expect(signedOut.polls).toHaveLength(1);
    expect(signedOut.finish).not.toHaveBeenCalled();
  });

  it("gives up after 45 minutes and keeps the entry for a later resume", async () => {
    const h = harness([], { pollMs: 35_000 });
    await expect(awaitCloudJob(h.deps)).rejects.toThrow(JOB_TIMED_OUT_TEXT);
    expect(h.finish).not.toHaveBeenCalled();
    const lastPoll = h.polls.at(-1)?.at ?? 0;
    expect(lastPoll - h.start).toBeLessThan(45 * 60_000);
    expect(h.deps.now() - h.start).toBeGreaterThanOrEqual(45 * 60_000);
  });
});
