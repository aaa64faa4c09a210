// The library table's geometry. Rows are drawn only near the screen, so every row has one height
// and the columns one shared template: the head and every row line up whatever rows are drawn.
// The narrowest columns still hold their widest chip (a two-word chip may take two lines), so at
// 1024 pixels with the sidebar out every column and both actions fit without sideways scrolling;
// "Filnamn" gives way first and cuts its name with an ellipsis.
export const ROW_HEIGHT = 52;
export const HEAD_HEIGHT = 44;
// Rows drawn beyond each edge of the screen.
export const OVERSCAN = 6;

export const columnTemplate =
  "grid-cols-[2rem_minmax(7rem,1.1fr)_minmax(3rem,1.2fr)_4.75rem_5rem_minmax(7.25rem,1fr)_minmax(6.25rem,0.9fr)_8.5rem]";

// The row a key moves the focus to, from row `index` of `count`, a page being `page` rows;
// null for a key that does not move it.
export function rowAfterKey(key: string, index: number, count: number, page: number): number | null {
  if (count === 0) return null;
  const last = count - 1;
  const clamp = (value: number) => Math.min(last, Math.max(0, value));
  switch (key) {
    case "ArrowDown":
      return clamp(index + 1);
    case "ArrowUp":
      return clamp(index - 1);
    case "PageDown":
      return clamp(index + Math.max(1, page));
    case "PageUp":
      return clamp(index - Math.max(1, page));
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return null;
  }
}
