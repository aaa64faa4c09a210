import type { KeyboardEvent } from "react";
import { clampSplit, splitFromKey, splitFromPointer } from "../../stores/panelLayout";
import { usePanelLayoutStore } from "../../stores/panelLayoutStore";
import { separatorLineClass, separatorTooltip, useSeparatorDrag } from "./useSeparatorDrag";

export interface PanelSplitterProps {
  container: HTMLElement | null;
  containerWidth: number;
  split: number;
  controls: string;
  onDraggingChange?: (dragging: boolean) => void;
}

// The separator between the transcript and the protocol pane.
export function PanelSplitter({ container, containerWidth, split, controls, onDraggingChange }: PanelSplitterProps) {
  const setSplit = usePanelLayoutStore((s) => s.setSplit);
  const resetSplit = usePanelLayoutStore((s) => s.resetSplit);
  const { pressed, handlers } = useSeparatorDrag(
    () => {},
    (event) => {
      const box = container?.getBoundingClientRect();
      setSplit(splitFromPointer(event.clientX, box?.left ?? 0, box?.width ?? Number.NaN));
    },
    onDraggingChange,
  );
  const percent = Math.round(split * 100);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = splitFromKey(event.key, split, containerWidth);
    if (next === undefined) return;
    event.preventDefault();
    setSplit(next);
  };
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label="Panelernas bredd"
      aria-controls={controls}
      aria-valuenow={percent}
      aria-valuemin={Math.round(clampSplit(0, containerWidth) * 100)}
      aria-valuemax={Math.round(clampSplit(1, containerWidth) * 100)}
      aria-valuetext={`Transkriptionen ${percent} procent av bredden`}
      title={separatorTooltip}
      onKeyDown={onKeyDown}
      onDoubleClick={resetSplit}
      {...handlers}
      className="group relative z-10 -mx-1 flex w-2 shrink-0 cursor-col-resize touch-none justify-center outline-none"
    >
      <span className={separatorLineClass(pressed)} />
    </div>
  );
}
