import type { ReactNode } from "react";
import { cn } from "../../ui/cn";

export interface Choice<T> {
  value: T;
  label: ReactNode;
  detail?: ReactNode;
  // Accessible name when the label holds more than text.
  name?: string;
}

// A grid of equal buttons; the one whose value equals the setting is highlighted.
export function ChoiceGrid<T>({
  choices,
  selected,
  onChoose,
  columns = 2,
  label,
}: {
  choices: readonly Choice<T>[];
  selected: (value: T) => boolean;
  onChoose(value: T): void;
  columns?: 2 | 3;
  label?: string;
}) {
  return (
    <div role="group" aria-label={label} className={cn("grid gap-2", columns === 3 ? "grid-cols-3" : "grid-cols-2")}>
      {choices.map((choice, index) => {
        const on = selected(choice.value);
        return (
          <button
            key={index}
            type="button"
            aria-pressed={on}
            aria-label={choice.name}
            onClick={() => onChoose(choice.value)}
            className={cn(
              "flex flex-col items-start gap-0.5 rounded-md border px-3 py-2 text-left text-sm transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand",
              on
                ? "border-primary bg-primary/10 font-medium text-ink ring-1 ring-primary"
                : "border-line bg-white text-ink hover:bg-paper-dim",
            )}
          >
            {choice.label}
            {choice.detail !== undefined && <span className="text-xs font-normal text-ink-muted">{choice.detail}</span>}
          </button>
        );
      })}
    </div>
  );
}
