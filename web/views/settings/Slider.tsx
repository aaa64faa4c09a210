import type { CSSProperties } from "react";

export interface SliderProps {
  value: readonly number[];
  min: number;
  max: number;
  step: number;
  onValueChange(value: number[]): void;
  "aria-label"?: string;
}

// One thumb over a thin rounded track whose filled part shows the value.
export function Slider({ value, min, max, step, onValueChange, ...rest }: SliderProps) {
  const current = value[0] ?? min;
  const filled = max > min ? ((Math.min(Math.max(current, min), max) - min) / (max - min)) * 100 : 0;
  const style = { "--filled": `${filled}%` } as CSSProperties;
  return (
    <input
      type="range"
      className="vokt-slider h-4 w-full cursor-pointer"
      style={style}
      min={min}
      max={max}
      step={step}
      value={current}
      aria-label={rest["aria-label"]}
      onChange={(event) => onValueChange([Number(event.target.value)])}
    />
  );
}
