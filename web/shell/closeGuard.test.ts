// The close guard asks only while something is busy, ignores a second request during the
// question, and closes whatever goes wrong.
import { describe, expect, it, vi } from "vitest";
import { callNative } from "../native/commands";
import { installFakeBridge } from "../native/fakeBridge.testutil";
import { createCloseGuard, type CloseGuardDeps } from "./closeGuard";

function guard(overrides: Partial<CloseGuardDeps> = {}) {
  const destroyed: number[] = [];
  const deps: CloseGuardDeps = {
    isBusy: async () => false,
    ask: async () => true,
    destroy: async () => void destroyed.push(1),
    onCloseRequested: async () => () => {},
    ...overrides,
  };
  return { guard: createCloseGuard(deps), destroyed };
}

describe("close guard", () => {
  it("a request while the question is open is ignored; the answer of the first decides", async () => {
    const bridge = installFakeBridge();
    try {
      const question = bridge.hold("plugin:dialog|message");
      const { guard: g, destroyed } = guard({
        isBusy: async () => true,
        ask: () => callNative("plugin:dialog|message", { message: "Stäng?", buttons: "YesNo" }),
      });
      const first = g.handle();
      await question.waitFor(1);
      await g.handle();
      expect(question.pending).toHaveLength(1);
      question.release(false);
      await first;
      expect(destroyed).toEqual([]);
      const second = g.handle();
      await question.waitFor(1);
      question.release(true);
      await second;
      expect(destroyed).toEqual([1]);
    } finally {
      bridge.uninstall();
    }
  });

  it("closes at once when nothing is busy, and also when the question fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const idle = guard();
    await idle.guard.handle();
    expect(idle.destroyed).toEqual([1]);
    const broken = guard({ isBusy: async () => true, ask: () => Promise.reject(new Error("ingen dialog")) });
    await broken.guard.handle();
    expect(broken.destroyed).toEqual([1]);
  });

  it("installs once, and again after a failed installation", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let installs = 0;
    let fail = true;
    const { guard: g } = guard({
      onCloseRequested: async () => {
        installs += 1;
        if (fail) throw new Error("nej");
        return () => {};
      },
    });
    g.install();
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled());
    fail = false;
    g.install();
    g.install();
    expect(installs).toBe(2);
  });
});
