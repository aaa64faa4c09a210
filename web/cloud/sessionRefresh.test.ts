import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage } from "../stores/memoryStorage.testutil";

const toasts: string[] = [];
vi.mock("sonner", () => ({ toast: { error: (text: string) => toasts.push(text) } }));

async function load() {
  installMemoryStorage();
  vi.resetModules();
  const { refreshSession } = await import("./sessionRefresh");
  const { useAuthStore } = await import("../stores/useAuthStore");
  return { refreshSession, useAuthStore };
}

const later = Math.floor(Date.now() / 1000) + 3600;

describe("session refresh", () => {
  beforeEach(() => {
    toasts.length = 0;
  });

  it("sends nothing without a session", async () => {
    const { refreshSession } = await load();
    const send = vi.fn();
    await expect(refreshSession(send)).resolves.toBe(false);
    expect(send).not.toHaveBeenCalled();
  });

  it.each([
    [401, false, false, ["Ditt konto hittades inte. Du har loggats ut."]],
    [500, false, true, []],
    [200, true, true, []],
  ])("an answer %d gives %s, signed in afterwards: %s", async (status, result, signedIn, shown) => {
    const { refreshSession, useAuthStore } = await load();
    useAuthStore.getState().setSession("old", { id: 1, email: "a@b.se" }, later);
    const body = JSON.stringify({ token: "new", user: { id: 1, email: "a@b.se" }, expires_at: later + 60 });
    const send = vi.fn(async (_token: string) => new Response(status === 200 ? body : "{}", { status }));
    await expect(refreshSession(send)).resolves.toBe(result);
    expect(send).toHaveBeenCalledWith("old");
    expect(useAuthStore.getState().isSignedIn).toBe(signedIn);
    if (status === 200) expect(useAuthStore.getState()).toMatchObject({ token: "new", expiresAt: later + 60 });
    if (status === 500) expect(useAuthStore.getState().token).toBe("old");
    expect(toasts).toEqual(shown);
  });

  it("keeps the session when the network fails", async () => {
    const { refreshSession, useAuthStore } = await load();
    useAuthStore.getState().setSession("old", { id: 1 }, later);
    await expect(refreshSession(() => Promise.reject(new TypeError("offline")))).resolves.toBe(false);
    expect(useAuthStore.getState().token).toBe("old");
  });
});
