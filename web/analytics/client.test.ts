import { describe, expect, it, vi } from "vitest";
import type { PostHog } from "posthog-js/no-external";
import { posthogClient } from "./client";

// A stand-in for the analytics library that records its calls; `init` reports loaded at once,
// as the library does.
function fakeLibrary() {
  const calls: unknown[][] = [];
  const library = {
    init: (key: string, options: { api_host: string; loaded?: () => void }) => {
      calls.push(["init", key, options.api_host]);
      options.loaded?.();
    },
    capture: (event: string, properties: unknown) => void calls.push(["capture", event, properties]),
    register: (properties: unknown) => void calls.push(["register", properties]),
    identify: (id: string) => void calls.push(["identify", id]),
    reset: () => void calls.push(["reset"]),
  } as unknown as PostHog;
  return { calls, fetch: vi.fn(() => Promise.resolve(library)) };
}

function laterByHand() {
  const jobs: (() => void)[] = [];
  return { later: (work: () => void) => void jobs.push(work), runAll: () => jobs.splice(0).forEach((job) => job()) };
}

describe("the lazily fetched analytics client", () => {
  it("fetches the library only after the first paint, and then replays the waiting calls in order", async () => {
    const { calls, fetch } = fakeLibrary();
    const { later, runAll } = laterByHand();
    const onLoaded = vi.fn();
    const client = posthogClient("key", "http://analytics", fetch, later);

    expect(client.start(onLoaded)).toBe(true);
    client.identify("user-1");
    client.capture("app_opened", {});
    client.register({ platform: "desktop" });
    client.reset();
    expect(fetch).not.toHaveBeenCalled();

    runAll();
    await vi.waitFor(() => expect(onLoaded).toHaveBeenCalledOnce());
    expect(fetch).toHaveBeenCalledOnce();
    expect(calls).toEqual([
      ["init", "key", "http://analytics"],
      ["identify", "user-1"],
      ["capture", "app_opened", {}],
      ["register", { platform: "desktop" }],
      ["reset"],
    ]);

    client.capture("settings_opened", { a: 1 });
    expect(calls.at(-1)).toEqual(["capture", "settings_opened", { a: 1 }]);
  });

  it("without a project key starts nothing and never fetches the library", () => {
    const { fetch } = fakeLibrary();
    const { later, runAll } = laterByHand();
    expect(posthogClient("", "http://analytics", fetch, later).start(vi.fn())).toBe(false);
    runAll();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("a library that cannot be fetched reports nothing loaded and keeps no calls", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fetch = vi.fn(() => Promise.reject(new Error("offline")));
    const { later, runAll } = laterByHand();
    const onLoaded = vi.fn();
    const client = posthogClient("key", "http://analytics", fetch, later);
    client.start(onLoaded);
    client.capture("app_opened", {});
    runAll();
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    expect(onLoaded).not.toHaveBeenCalled();
    warn.mockRestore();
  });

  // Each waiting call holds its properties: a client that is slow to start keeps only the first.
  it("keeps a bounded number of waiting calls, the first ones", async () => {
    const { calls, fetch } = fakeLibrary();
    const { later, runAll } = laterByHand();
    const client = posthogClient("key", "http://analytics", fetch, later);
    client.start(vi.fn());
    for (let i = 0; i < 2000; i += 1) client.capture("event", { i });
    runAll();
    await vi.waitFor(() => expect(calls.length).toBeGreaterThan(1));
    const replayed = calls.filter((c) => c[0] === "capture");
    expect(replayed.length).toBe(500);
    expect(replayed[0]).toEqual(["capture", "event", { i: 0 }]);
  });
});
