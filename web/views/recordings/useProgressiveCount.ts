import { useEffect, useState } from "react";

// How many rows of a long list to render: a first screenful at once, so the page paints without
// waiting for the whole list, then every row right after that paint.
export const FIRST_ROWS = 60;

export function useProgressiveCount(total: number): number {
  const [complete, setComplete] = useState(false);
  useEffect(() => {
    if (complete || total <= FIRST_ROWS) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setComplete(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [complete, total]);
  return complete ? total : Math.min(total, FIRST_ROWS);
}
