import { describe, expect, it } from "vitest";
import {
  clampSidebarWidth,
  clampSplit,
  otherPanel,
  parsePanelLayout,
  sidebarWidthFromKey,
  splitFromKey,
  splitFromPointer,
} from "./panelLayout";

describe("clampSplit", () => {
  it.each([
    [0.9, 600, 360 / 680],
    [0.1, 600, 360 / 680],
    [0.9, 1000, 0.68],
    [0.1, 1000, 0.36],
    [0.5, 1000, 0.5],
    [0.5, 680, 360 / 680],
    [Number.NaN, 1000, 0.6],
    [0.95, undefined, 0.8],
    [0.05, Number.NaN, 0.2],
    [0.5, 0, 0.5],
    [0.99, -5, 0.8],
  ])("split %s in %s px gives %s", (split, width, expected) => {
    expect(clampSplit(split, width)).toBeCloseTo(expected, 10);
  });
});

describe("splitFromPointer and splitFromKey", () => {
  it("follows the pointer inside the container and keeps the minimum widths", () => {
    expect(splitFromPointer(600, 100, 1000)).toBeCloseTo(0.5);
    expect(splitFromPointer(1090, 100, 1000)).toBeCloseTo(0.68);
    expect(splitFromPointer(50, 0, 0)).toBe(0.6);
  });

  it("Home and End at 1,200 px, arrows by 32 px", () => {
    expect(splitFromKey("Home", 0.6, 1200)).toBeCloseTo(0.3);
    expect(splitFromKey("End", 0.6, 1200)).toBeCloseTo(1 - 320 / 1200);
    expect(splitFromKey("ArrowLeft", 0.6, 1200)).toBeCloseTo(0.6 - 32 / 1200);
    expect(splitFromKey("ArrowRight", 0.6, 1200)).toBeCloseTo(0.6 + 32 / 1200);
    expect(splitFromKey("ArrowRight", 0.6, undefined)).toBeCloseTo(0.64);
    expect(splitFromKey("Enter", 0.6, 1200)).toBeUndefined();
  });
});

describe("sidebar width", () => {
  it.each([
    [100, 180],
    [256.4, 256],
    [500, 360],
    [Number.NaN, 256],
    [Number.POSITIVE_INFINITY, 256],
  ])("%s px gives %s px", (width, expected) => {
    expect(clampSidebarWidth(width)).toBe(expected);
  });

  it("keys move by 32 px within the bounds", () => {
    expect(sidebarWidthFromKey("ArrowLeft", 256)).toBe(224);
    expect(sidebarWidthFromKey("ArrowRight", 350)).toBe(360);
    expect(sidebarWidthFromKey("ArrowLeft", 190)).toBe(180);
    expect(sidebarWidthFromKey("Home", 300)).toBe(180);
    expect(sidebarWidthFromKey("End", 200)).toBe(360);
    expect(sidebarWidthFromKey("a", 200)).toBeUndefined();
  });

  it("names the other pane", () => {
    expect(otherPanel("protocol")).toBe("transcript");
    expect(otherPanel("transcript")).toBe("protocol");
  });
});

describe("parsePanelLayout", () => {
  const defaults = { split: 0.6, collapsed: null, sidebarWidth: 256, sidebarCollapsed: false };
  it.each([
    ["missing", null, defaults],
    ["not JSON", "{split", defaults],
    ["not an object", "[0.5]", defaults],
    ["a number", "0.5", defaults],
    [
      "out-of-range fields",
      JSON.stringify({ split: 1, collapsed: "sidebar", sidebarWidth: 500, sidebarCollapsed: "true" }),
      { split: 0.6, collapsed: null, sidebarWidth: 360, sidebarCollapsed: false },
    ],
    [
      "a good layout",
      JSON.stringify({ split: 0.45, collapsed: "protocol", sidebarWidth: 200.6, sidebarCollapsed: true }),
      { split: 0.45, collapsed: "protocol", sidebarWidth: 201, sidebarCollapsed: true },
    ],
    ["split 0 and width as text", JSON.stringify({ split: 0, sidebarWidth: "300" }), defaults],
  ])("%s", (_name, text, expected) => {
    expect(parsePanelLayout(text)).toEqual(expected);
  });
});
