import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SignIn, SignInDeps } from "./signInAttempt";

type Module = typeof import("./signInAttempt");

interface Poll {
  url: string;
  answer(status: number, body?: unknown): void;
  fail(): void;
}

let m: Module;
let opened: string[];
let polls: Poll[];
let sessions: unknown[][];
let openResult: () => Promise<void>;
let deps: SignInDeps;
let flow: SignIn;
let openFailures: string[];

function fakeFetch(url: string): Promise<Response> {
  return new Promise((resolve, reject) => {
    polls.push({
      url,
      answer: (status, body) =>
        resolve(
          new Response(status === 204 ? null : typeof body === "string" ? body : JSON.stringify(body ?? {}), {
            status,
          }),
        ),
      fail: () => reject(new TypeError("Failed to fetch")),
    });
  });
}

const session = { token: "t1", user: { id: 7, email: "a@b.se" }, expires_at: 2_000_000_000 };
const owners = () => {
  const { isAuthenticating, owners } = flow.store.getState();
  return { isAuthenticating, owners };
};
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  vi.resetModules();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  m = await import("./signInAttempt");
  opened = [];
  polls = [];
  sessions = [];
  openResult = () => Promise.resolve();
  deps = {
    openUrl: (url) => {
      opened.push(url);
      return openResult();
    },
    fetch: fakeFetch,
    apiBase: "https://api.test/api/v1",
    webSite: "https://site.test",
    setSession: (...args) => void sessions.push(args),
    reportOpenFailure: (address) => void openFailures.push(address),
  };
  openFailures = [];
  flow = m.createSignIn(deps);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("sign-in attempt", () => {
  it("opens once within 1.5 s, again with the same nonce after 2 s, and restarts the time limit", async () => {
    flow.start("panel", { intent: "free", source: "sign_in_button" });
    await vi.advanceTimersByTimeAsync(1_000);
    flow.start("panel", { intent: "free", source: "sign_in_button" });
    expect(opened).toHaveLength(1);
    expect(opened[0]).toMatch(/^https:\/\/site\.test\/desktop-auth\?nonce=[0-9a-f-]{36}$/);
    await vi.advanceTimersByTimeAsync(1_000);
    flow.start("panel");
    expect(opened).toEqual([opened[0], opened[0]]);
    // the limit now runs from the second opening (at 2 s)
    await vi.advanceTimersByTimeAsync(299_000);
    expect(owners().isAuthenticating).toBe(true);
    for (const p of polls) p.answer(404);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(owners()).toEqual({ isAuthenticating: false, owners: [] });
  });

  it("keeps at most three polls unanswered and polls the nonce of the page it opened", async () => {
    flow.start("panel");
    await vi.advanceTimersByTimeAsync(2_500 * 6);
    expect(polls).toHaveLength(3);
    const nonce = opened[0]!.split("nonce=")[1];
    expect(polls[0]!.url).toBe(`https://api.test/api/v1/auth/desktop-poll?nonce=${nonce}`);
    polls[0]!.answer(202);
    await vi.advanceTimersByTimeAsync(2_500);
    expect(polls).toHaveLength(4);
    polls[1]!.fail();
    polls[2]!.answer(404);
    await vi.advanceTimersByTimeAsync(2_500 * 2);
    expect(polls).toHaveLength(6);
    expect(owners().isAuthenticating).toBe(true);
  });

  it("ends on 410 and polls no more", async () => {
    flow.start("panel");
    await vi.advanceTimersByTimeAsync(2_500);
    polls[0]!.answer(410);
    await flush();
    expect(owners().isAuthenticating).toBe(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(polls).toHaveLength(1);
  });

  it("signs in on success, for every owner, and keeps the newest intent for a minute", async () => {
    flow.start("panel", { intent: "free", source: "sign_in_button" });
    flow.start("mcp-settings", { intent: "free", source: "mcp_settings" });
    expect(owners().owners).toEqual(["panel", "mcp-settings"]);
    await vi.advanceTimersByTimeAsync(2_500);
    polls[0]!.answer(200, session);
    await flush();
    expect(sessions).toEqual([["t1", session.user, session.expires_at]]);
    expect(owners()).toEqual({ isAuthenticating: false, owners: [] });
    expect(m.takeSignInIntent(Date.now() + 60_000)).toEqual({ intent: "free", source: "mcp_settings" });
    expect(m.takeSignInIntent()).toBeNull();
  });

  it("forgets an intent older than a minute", async () => {
    m.rememberSignInIntent("free", "sign_in_button");
    expect(m.takeSignInIntent(Date.now() + 60_001)).toBeNull();
  });

  it("stores a late answer after the time limit, without an intent", async () => {
    m.rememberSignInIntent("free", "sign_in_button");
    flow.start("panel", { intent: "free", source: "sign_in_button" });
    await vi.advanceTimersByTimeAsync(2_500);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(owners().isAuthenticating).toBe(false);
    const seen = polls.length;
    polls[0]!.answer(200, session);
    await flush();
    expect(sessions).toHaveLength(1);
    expect(m.takeSignInIntent()).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toHaveLength(seen);
  });

  it("ignores an answer that arrives after a new attempt began", async () => {
    flow.start("panel");
    await vi.advanceTimersByTimeAsync(2_500);
    await vi.advanceTimersByTimeAsync(300_000);
    flow.start("panel");
    polls[0]!.answer(200, session);
    await flush();
    expect(sessions).toEqual([]);
    expect(owners().isAuthenticating).toBe(true);
  });

  it("never stores an answer for an attempt its owners gave up", async () => {
    flow.start("panel");
    flow.start("mcp-settings");
    await vi.advanceTimersByTimeAsync(2_500);
    flow.stop("panel");
    expect(owners()).toEqual({ isAuthenticating: true, owners: ["mcp-settings"] });
    flow.stop("mcp-settings");
    expect(owners().isAuthenticating).toBe(false);
    polls[0]!.answer(200, session);
    await flush();
    expect(sessions).toEqual([]);
  });

  it("without a browser tells the address and goes on waiting for it; a retry opens the same address", async () => {
    openResult = () => Promise.reject(new Error("no handler"));
    flow.start("panel");
    await flush();
    expect(openFailures).toEqual([opened[0]]);
    expect(owners().isAuthenticating).toBe(true);
    expect(flow.store.getState().unopenedAddress).toBe(opened[0]);
    // Signed in from another browser with the address: the poll hands the session over.
    await vi.advanceTimersByTimeAsync(2_500);
    expect(polls).toHaveLength(1);
    openResult = () => Promise.resolve();
    flow.start("panel");
    expect(opened).toEqual([opened[0], opened[0]]);
    await flush();
    expect(flow.store.getState().unopenedAddress).toBeNull();
    polls[0]!.answer(200, session);
    await flush();
    expect(sessions).toHaveLength(1);
    expect(owners().isAuthenticating).toBe(false);
  });

  it("the address is forgotten when the attempt ends by its time limit", async () => {
    openResult = () => Promise.reject(new Error("no handler"));
    flow.start("panel");
    await flush();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(owners().isAuthenticating).toBe(false);
    expect(flow.store.getState().unopenedAddress).toBeNull();
  });

  it("ends on an answer that is not JSON", async () => {
    flow.start("panel");
    await vi.advanceTimersByTimeAsync(2_500);
    polls[0]!.answer(200, "<html>");
    await flush();
    expect(owners().isAuthenticating).toBe(false);
    expect(sessions).toEqual([]);
  });

  it("a second opening that fails after the first succeeded tells nobody and keeps waiting", async () => {
    flow.start("panel");
    await flush();
    openResult = () => Promise.reject(new Error("no handler"));
    await vi.advanceTimersByTimeAsync(2_000);
    flow.start("panel");
    await flush();
    expect(openFailures).toEqual([]);
    expect(owners().isAuthenticating).toBe(true);
  });

  it("two flows made apart share nothing: a late answer of one signs in through its own deps only", async () => {
    const otherSessions: unknown[][] = [];
    const other = m.createSignIn({ ...deps, setSession: (...args) => void otherSessions.push(args) });
    flow.start("panel");
    other.start("panel");
    await vi.advanceTimersByTimeAsync(2_500);
    expect(polls).toHaveLength(2);
    other.stop("panel");
    polls[0]!.answer(200, session);
    polls[1]!.answer(200, session);
    await flush();
    expect(sessions).toEqual([["t1", session.user, session.expires_at]]);
    expect(otherSessions).toEqual([]);
    expect(owners().isAuthenticating).toBe(false);
  });
});
