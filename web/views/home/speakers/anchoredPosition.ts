import { useLayoutEffect, useState, type CSSProperties } from "react";

const EDITOR_WIDTH_PX = 256;
const GAP_PX = 4;
const MARGIN_PX = 8;

// Where a box of the editor's width sits under an element, kept inside the window.
export function positionUnder(rect: DOMRect, windowWidth: number): CSSProperties {
  const left = Math.max(MARGIN_PX, Math.min(rect.left, windowWidth - EDITOR_WIDTH_PX - MARGIN_PX));
  return { position: "fixed", top: rect.bottom + GAP_PX, left };
}

const under = (anchor: HTMLElement): CSSProperties => positionUnder(anchor.getBoundingClientRect(), window.innerWidth);

// The editor lies over the page (a transcript row may clip what overflows it), placed under its
// label and following it when the window changes size. It is placed already in the first
// render, so that its field is visible when it takes the focus.
export function useAnchoredPosition(anchor: HTMLElement | null): CSSProperties {
  const [style, setStyle] = useState<CSSProperties>(() => (anchor ? under(anchor) : { position: "fixed" }));
  useLayoutEffect(() => {
    if (!anchor) return;
    const place = () => setStyle(under(anchor));
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [anchor]);
  return style;
}
