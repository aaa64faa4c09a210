import { Info } from "lucide-react";
import { useEffect, useId, useRef, useState, type ReactNode } from "react";

const OPEN_DELAY_MS = 150;

// A small info button whose tip opens on hover (after a short delay) or click, and closes on
// leaving, a second click, focus loss, Escape or a press outside.
export function InfoTip({ content }: { content: ReactNode }) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const root = useRef<HTMLSpanElement>(null);
  const tipId = useId();

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => cancelTimer, []);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    const onPress = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPress);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPress);
    };
  }, [open]);

  return (
    <span ref={root} className="relative inline-flex">
      <button
        type="button"
        aria-label="Mer information"
        aria-expanded={open}
        aria-describedby={open ? tipId : undefined}
        className="inline-flex size-4 items-center justify-center rounded-full text-ink-muted hover:text-ink focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand"
        onPointerEnter={() => {
          cancelTimer();
          timer.current = setTimeout(() => {
            timer.current = null;
            setOpen(true);
          }, OPEN_DELAY_MS);
        }}
        onPointerLeave={() => {
          cancelTimer();
          setOpen(false);
        }}
        onClick={() => {
          cancelTimer();
          setOpen((was) => !was);
        }}
        onBlur={() => {
          cancelTimer();
          setOpen(false);
        }}
      >
        <Info className="size-3.5" aria-hidden />
      </button>
      {open && (
        <span
          id={tipId}
          role="tooltip"
          className="absolute left-0 top-full z-50 mt-1.5 w-[16rem] whitespace-pre-line rounded-md border border-line bg-paper p-3 text-xs font-normal text-ink shadow-lg"
        >
          {content}
        </span>
      )}
    </span>
  );
}
