import { useLayoutEffect, useRef } from "react";
import { paneLabels, type Pane } from "../../stores/panelLayout";

const buttonNamed = (root: HTMLElement, name: string) =>
  root.querySelector<HTMLElement>(`button[aria-label="${name}"]`);

// A pane folded or unfolded from the keyboard leaves the focus on nothing, for its button is
// gone: it moves to the button that undoes the change, as a desktop program does.
export function usePaneFocus(root: HTMLElement | null, collapsed: Pane | null): void {
  const previous = useRef(collapsed);
  useLayoutEffect(() => {
    const before = previous.current;
    previous.current = collapsed;
    if (!root || before === collapsed) return;
    const focused = document.activeElement;
    if (focused && focused !== document.body) return;
    const target = collapsed
      ? buttonNamed(root, `Visa ${paneLabels[collapsed].toLowerCase()}`)
      : before
        ? buttonNamed(root, `Fäll ihop ${paneLabels[before].toLowerCase()}`)
        : null;
    target?.focus();
  }, [root, collapsed]);
}
