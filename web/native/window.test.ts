import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "./fakeBridge.testutil";

// A native side that records every call (as [command, args]) and lets the test send events.
function fakeBridge() {
  let nextId = 1;
  const bridge = installFakeBridge().answer("plugin:event|listen", () => nextId++);
  return {
    bridge,
    get calls() {
      return bridge.calls.map(({ command, args }): [string, unknown] => [command, args]);
    },
    clear: () => void (bridge.calls.length = 0),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the window's close request", () => {
  let fake: ReturnType<typeof fakeBridge>;

  beforeEach(() => {
    fake = fakeBridge();
  });
  afterEach(() => fake.bridge.uninstall());

  it("destroys the window unless a handler prevents it, and stops asking once unlistened", async () => {
    const { getCurrentWindow, CLOSE_REQUESTED_EVENT } = await import("./window");
    const win = getCurrentWindow();
    let prevent = true;
    const seen: boolean[] = [];
    const stopFirst = await win.onCloseRequested((event) => {
      seen.push(prevent);
      if (prevent) event.preventDefault();
    });
    const stopSecond = await win.onCloseRequested(async () => undefined);
    // The shell learns once that the page waits for close requests.
    expect(fake.calls.filter(([c]) => c === "plugin:event|listen")).toEqual([
      ["plugin:event|listen", { event: CLOSE_REQUESTED_EVENT }],
    ]);

    fake.bridge.emit(CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(fake.calls.some(([c]) => c === "plugin:window|destroy")).toBe(false);

    prevent = false;
    fake.bridge.emit(CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(fake.calls.filter(([c]) => c === "plugin:window|destroy")).toHaveLength(1);
    expect(seen).toEqual([true, false]);

    stopFirst();
    stopSecond();
    await settle();
    expect(fake.calls.some(([c]) => c === "plugin:event|unlisten")).toBe(true);
  });

  it("calls the granted window commands by their wire names", async () => {
    const { getCurrentWindow } = await import("./window");
    const win = getCurrentWindow();
    await win.minimize();
    await win.toggleMaximize();
    await win.close();
    await win.isDecorated();
    await win.isMaximized();
    expect(fake.calls.map(([c]) => c)).toEqual([
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|close",
      "plugin:window|is_decorated",
      "plugin:window|is_maximized",
    ]);
  });

  it("sends each call to its own command with the window's label, and hands back the answer", async () => {
    const { AppWindow } = await import("./window");
    const win = new AppWindow("main");
    fake.bridge.answer("plugin:window|is_minimized", true).answer("plugin:window|inner_size", { width: 9, height: 7 });
    const cases: Array<[() => Promise<unknown>, string, unknown]> = [
      [() => win.startDragging(), "plugin:window|start_dragging", null],
      [() => win.minimize(), "plugin:window|minimize", null],
      [() => win.toggleMaximize(), "plugin:window|toggle_maximize", null],
      [() => win.close(), "plugin:window|close", null],
      [() => win.destroy(), "plugin:window|destroy", null],
      [() => win.isDecorated(), "plugin:window|is_decorated", null],
      [() => win.isMaximized(), "plugin:window|is_maximized", null],
      [() => win.isMinimized(), "plugin:window|is_minimized", true],
      [() => win.innerSize(), "plugin:window|inner_size", { width: 9, height: 7 }],
    ];
    for (const [call, command, answer] of cases) {
      fake.clear();
      await expect(call()).resolves.toEqual(answer);
      expect(fake.calls).toEqual([[command, { label: "main" }]]);
    }
  });
});
