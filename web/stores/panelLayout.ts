// The pure rules of the panel layout: the split between the transcript and the protocol pane,
// the width of the sidebar, and reading the stored layout.

export type Pane = "transcript" | "protocol";

export interface PanelLayout {
  split: number;
  collapsed: Pane | null;
  sidebarWidth: number;
  sidebarCollapsed: boolean;
}

export const DEFAULT_SPLIT = 0.6;
export const MIN_TRANSCRIPT_PX = 360;
export const MIN_PROTOCOL_PX = 320;
export const KEY_STEP_PX = 32;
export const KEY_STEP_SHARE = 0.04;
export const SIDEBAR_DEFAULT = 256;
export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 360;
export const SIDEBAR_COLLAPSED_PX = 56;
export const STRIP_PX = 48;
export const HEADER_CELL_PX = 80;

export const paneLabels: Readonly<Record<Pane, string>> = { transcript: "Transkription", protocol: "Protokoll" };

export const defaultPanelLayout: Readonly<PanelLayout> = {
  split: DEFAULT_SPLIT,
  collapsed: null,
  sidebarWidth: SIDEBAR_DEFAULT,
  sidebarCollapsed: false,
};

const usableWidth = (width: number | undefined): width is number =>
  typeof width === "number" && Number.isFinite(width) && width > 0;

const within = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function clampSplit(split: number, width?: number): number {
  const value = Number.isFinite(split) ? split : DEFAULT_SPLIT;
  if (!usableWidth(width)) return within(value, 0.2, 0.8);
  const least = MIN_TRANSCRIPT_PX + MIN_PROTOCOL_PX;
  if (width < least) return MIN_TRANSCRIPT_PX / least;
  return within(value, MIN_TRANSCRIPT_PX / width, 1 - MIN_PROTOCOL_PX / width);
}

export function splitFromPointer(x: number, left: number, width: number): number {
  if (!usableWidth(width)) return DEFAULT_SPLIT;
  return clampSplit((x - left) / width, width);
}

export function splitFromKey(key: string, split: number, width?: number): number | undefined {
  const step = usableWidth(width) ? KEY_STEP_PX / width : KEY_STEP_SHARE;
  switch (key) {
    case "ArrowLeft":
      return clampSplit(split - step, width);
    case "ArrowRight":
      return clampSplit(split + step, width);
    case "Home":
      return clampSplit(0, width);
    case "End":
      return clampSplit(1, width);
    default:
      return undefined;
  }
}

export function clampSidebarWidth(width: number): number {
  if (typeof width !== "number" || !Number.isFinite(width)) return SIDEBAR_DEFAULT;
  return within(Math.round(width), SIDEBAR_MIN, SIDEBAR_MAX);
}

export function sidebarWidthFromKey(key: string, width: number): number | undefined {
  switch (key) {
    case "ArrowLeft":
      return clampSidebarWidth(width - KEY_STEP_PX);
    case "ArrowRight":
      return clampSidebarWidth(width + KEY_STEP_PX);
    case "Home":
      return SIDEBAR_MIN;
    case "End":
      return SIDEBAR_MAX;
    default:
      return undefined;
  }
}

export function otherPanel(pane: Pane): Pane {
  return pane === "protocol" ? "transcript" : "protocol";
}

// A stored layout, field by field; anything unreadable gives the defaults.
export function parsePanelLayout(text: string | null | undefined): PanelLayout {
  if (typeof text !== "string") return { ...defaultPanelLayout };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...defaultPanelLayout };
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ...defaultPanelLayout };
  const v = value as Record<string, unknown>;
  const split =
    typeof v.split === "number" && Number.isFinite(v.split) && v.split > 0 && v.split < 1 ? v.split : DEFAULT_SPLIT;
  const collapsed = v.collapsed === "transcript" || v.collapsed === "protocol" ? v.collapsed : null;
  const sidebarWidth = typeof v.sidebarWidth === "number" ? clampSidebarWidth(v.sidebarWidth) : SIDEBAR_DEFAULT;
  return { split, collapsed, sidebarWidth, sidebarCollapsed: v.sidebarCollapsed === true };
}
