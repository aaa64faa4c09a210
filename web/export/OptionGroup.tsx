// A titled group of radio buttons in the export dialog.

export interface Option<T extends string> {
  value: T;
  label: string;
  disabled?: boolean;
}

interface OptionGroupProps<T extends string> {
  title: string;
  options: readonly Option<T>[];
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
}

export function OptionGroup<T extends string>({ title, options, value, onChange, disabled }: OptionGroupProps<T>) {
  return (
    <fieldset className="flex flex-col gap-1.5" disabled={disabled}>
      <legend className="mb-1.5 text-[11px] font-semibold tracking-wider text-ink-muted uppercase">{title}</legend>
      {options.map((option) => {
        const id = `export-${title}-${option.value}`;
        return (
          <label
            key={option.value}
            htmlFor={id}
            className={`flex items-center gap-2 text-sm ${option.disabled ? "cursor-not-allowed text-ink-muted" : "cursor-pointer text-ink"}`}
          >
            <input
              id={id}
              type="radio"
              name={`export-${title}`}
              value={option.value}
              checked={value === option.value}
              disabled={option.disabled}
              onChange={() => onChange(option.value)}
              className="accent-[var(--color-primary)]"
            />
            {option.label}
          </label>
        );
      })}
    </fieldset>
  );
}
