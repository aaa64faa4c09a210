import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage, type MemoryStorage } from "./memoryStorage.testutil";

let storage: MemoryStorage;
async function load(initial: Record<string, string> = {}) {
  storage = installMemoryStorage(initial);
  vi.resetModules();
  return import("./panelLayoutStore");
}
const stored = () => JSON.parse(storage.getItem("vokt_panel_layout") ?? "null");

describe("usePanelLayoutStore", () => {
  beforeEach(() => vi.restoreAllMocks());

  it("starts from the stored layout, field by field", async () => {
    const { usePanelLayoutStore } = await load({
      vokt_panel_layout: JSON.stringify({ split: 1, collapsed: "x", sidebarWidth: 500, sidebarCollapsed: "yes" }),
    });
    expect(usePanelLayoutStore.getState()).toMatchObject({
      split: 0.6,
      collapsed: null,
      sidebarWidth: 360,
      sidebarCollapsed: false,
    });
  });

  it("collapsing one pane replaces the other; expand only clears its own pane", async () => {
    const { usePanelLayoutStore } = await load();
    const s = usePanelLayoutStore.getState();
    s.collapse("transcript");
    s.collapse("protocol");
    expect(usePanelLayoutStore.getState().collapsed).toBe("protocol");
    s.expand("transcript");
    expect(usePanelLayoutStore.getState().collapsed).toBe("protocol");
    s.expand("protocol");
    expect(usePanelLayoutStore.getState().collapsed).toBeNull();
    expect(stored()).toEqual({ split: 0.6, collapsed: null, sidebarWidth: 256, sidebarCollapsed: false });
  });

  it("writes nothing while dragging and once when the drag ends", async () => {
    const { usePanelLayoutStore, setLayoutDragging } = await load();
    setLayoutDragging(true);
    for (const split of [0.5, 0.45, 0.4]) usePanelLayoutStore.getState().setSplit(split);
    usePanelLayoutStore.getState().setSidebarWidth(100);
    expect(storage.writes).toBe(0);
    setLayoutDragging(false);
    expect(storage.writes).toBe(1);
    expect(stored()).toMatchObject({ split: 0.4, sidebarWidth: 180 });
    usePanelLayoutStore.getState().resetSidebarWidth();
    expect(stored().sidebarWidth).toBe(256);
    usePanelLayoutStore.getState().resetSidebarWidth();
    expect(storage.writes).toBe(2);
  });

  it("keeps working when storage refuses writes", async () => {
    const { usePanelLayoutStore } = await load();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    storage.setItem = () => {
      throw new Error("full");
    };
    usePanelLayoutStore.getState().toggleSidebar();
    expect(usePanelLayoutStore.getState().sidebarCollapsed).toBe(true);
  });
});
