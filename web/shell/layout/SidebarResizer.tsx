import { useRef, type KeyboardEvent } from "react";
import { clampSidebarWidth, sidebarWidthFromKey, SIDEBAR_MAX, SIDEBAR_MIN } from "../../stores/panelLayout";
import { usePanelLayoutStore } from "../../stores/panelLayoutStore";
import { separatorLineClass, separatorTooltip, useSeparatorDrag } from "../../views/panes/useSeparatorDrag";

export interface SidebarResizerProps {
  sidebar: HTMLElement | null;
  onDraggingChange?: (dragging: boolean) => void;
}

// The sidebar's right edge, dragged to set its width.
export function SidebarResizer({ sidebar, onDraggingChange }: SidebarResizerProps) {
  const width = usePanelLayoutStore((s) => s.sidebarWidth);
  const setSidebarWidth = usePanelLayoutStore((s) => s.setSidebarWidth);
  const resetSidebarWidth = usePanelLayoutStore((s) => s.resetSidebarWidth);
  const grab = useRef(0);
  const { pressed, handlers } = useSeparatorDrag(
    (event) => {
      const box = sidebar?.getBoundingClientRect();
      grab.current = box ? box.right - event.clientX : 0;
    },
    (event) => {
      const left = sidebar?.getBoundingClientRect().left ?? 0;
      setSidebarWidth(clampSidebarWidth(event.clientX + grab.current - left));
    },
    onDraggingChange,
  );
  const shown = clampSidebarWidth(width);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = sidebarWidthFromKey(event.key, shown);
    if (next === undefined) return;
    event.preventDefault();
    setSidebarWidth(next);
  };
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label="Menyns bredd"
      aria-controls="app-sidebar"
      aria-valuenow={shown}
      aria-valuemin={SIDEBAR_MIN}
      aria-valuemax={SIDEBAR_MAX}
      aria-valuetext={`Menyn ${shown} pixlar bred`}
      title={separatorTooltip}
      onKeyDown={onKeyDown}
      onDoubleClick={resetSidebarWidth}
      {...handlers}
      className="group absolute inset-y-0 right-0 z-10 flex w-2 cursor-col-resize touch-none justify-end outline-none"
    >
      <span className={separatorLineClass(pressed)} />
    </div>
  );
}
