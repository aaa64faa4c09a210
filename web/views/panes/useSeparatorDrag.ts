import { useRef, useState, type PointerEvent } from "react";
import { setLayoutDragging } from "../../stores/panelLayoutStore";

// The pointer handling shared by the pane splitter and the sidebar edge: a primary-button press
// captures the pointer and switches layout saving off until the release, a cancel or the loss of
// the capture.
export function useSeparatorDrag(
  onStart: (event: PointerEvent<HTMLDivElement>) => void,
  onMove: (event: PointerEvent<HTMLDivElement>) => void,
  onDraggingChange?: (dragging: boolean) => void,
) {
  const dragging = useRef(false);
  const [pressed, setPressed] = useState(false);

  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    dragging.current = false;
    setPressed(false);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId))
      event.currentTarget.releasePointerCapture(event.pointerId);
    setLayoutDragging(false);
    onDraggingChange?.(false);
  };

  return {
    pressed,
    handlers: {
      onPointerDown: (event: PointerEvent<HTMLDivElement>) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        dragging.current = true;
        setPressed(true);
        onStart(event);
        setLayoutDragging(true);
        onDraggingChange?.(true);
      },
      onPointerMove: (event: PointerEvent<HTMLDivElement>) => {
        if (dragging.current) onMove(event);
      },
      onPointerUp: end,
      onPointerCancel: end,
      onLostPointerCapture: end,
    },
  };
}

export const separatorTooltip = "Dra för att ändra bredden. Dubbelklicka för standardbredd.";

export function separatorLineClass(pressed: boolean): string {
  return [
    "pointer-events-none absolute inset-y-0 w-0.5 transition-colors",
    pressed ? "bg-brand/50" : "bg-transparent group-hover:bg-brand/30 group-focus-visible:bg-brand/60",
  ].join(" ");
}
