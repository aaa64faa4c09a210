import { create } from "zustand";
import {
  clampSidebarWidth,
  DEFAULT_SPLIT,
  parsePanelLayout,
  SIDEBAR_DEFAULT,
  type Pane,
  type PanelLayout,
} from "./panelLayout";
import { safeStateStorage } from "./safeStorage";
import { storageKeys } from "./storageKeys";

export interface PanelLayoutState extends PanelLayout {
  setSplit(split: number): void;
  resetSplit(): void;
  collapse(pane: Pane): void;
  expand(pane: Pane): void;
  setSidebarWidth(width: number): void;
  resetSidebarWidth(): void;
  toggleSidebar(): void;
}

const storage = safeStateStorage();

function storedLayout(): PanelLayout {
  try {
    return parsePanelLayout(storage.getItem(storageKeys.panelLayout) as string | null);
  } catch {
    return parsePanelLayout(null);
  }
}

function layoutOf(state: PanelLayout): PanelLayout {
  return {
    split: state.split,
    collapsed: state.collapsed,
    sidebarWidth: state.sidebarWidth,
    sidebarCollapsed: state.sidebarCollapsed,
  };
}

function writeLayout(state: PanelLayout): void {
  try {
    storage.setItem(storageKeys.panelLayout, JSON.stringify(layoutOf(state)));
  } catch {
    // the layout stays in memory for this run
  }
}

export const usePanelLayoutStore = create<PanelLayoutState>()((set) => ({
  ...storedLayout(),
  setSplit: (split) => set({ split }),
  resetSplit: () => set({ split: DEFAULT_SPLIT, collapsed: null }),
  collapse: (pane) => set({ collapsed: pane }),
  expand: (pane) => set((state) => (state.collapsed === pane ? { collapsed: null } : {})),
  setSidebarWidth: (width) => set({ sidebarWidth: clampSidebarWidth(width) }),
  resetSidebarWidth: () => set({ sidebarWidth: SIDEBAR_DEFAULT }),
  toggleSidebar: () => set((state) => ({ sidebarCollapsed: !state.sidebarCollapsed })),
}));

let saving = true;

// While a splitter or the sidebar edge is dragged nothing is written; the end of the drag writes once.
export function setLayoutDragging(dragging: boolean): void {
  saving = !dragging;
  if (saving) writeLayout(usePanelLayoutStore.getState());
}

usePanelLayoutStore.subscribe((state, before) => {
  if (!saving) return;
  if (
    state.split !== before.split ||
    state.collapsed !== before.collapsed ||
    state.sidebarWidth !== before.sidebarWidth ||
    state.sidebarCollapsed !== before.sidebarCollapsed
  )
    writeLayout(state);
});
