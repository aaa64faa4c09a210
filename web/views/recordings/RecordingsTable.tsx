import { useVirtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useMemo, useReducer, useRef, useState, type KeyboardEvent } from "react";
import { Checkbox } from "../../ui/Checkbox";
import { cn } from "../../ui/cn";
import { HEAD_HEIGHT, OVERSCAN, ROW_HEIGHT, cell, columnTemplate, rowAfterKey } from "./recordingsTableLayout";
import { RecordingRow, type RowActions } from "./RecordingRow";
import type { LibraryRow } from "./useRecordingsList";

export interface RecordingsTableProps {
  rows: readonly LibraryRow[];
  selected: ReadonlySet<number>;
  allSelected: boolean;
  anyExportable: boolean;
  syncingId: number | null;
  siteHost: string;
  onSelectAll(on: boolean): void;
  onSelect(id: number, on: boolean): void;
  onOpen(row: LibraryRow): void;
  onSync(row: LibraryRow): void;
  // Resolves once the question is answered and the list reloaded.
  onRemove(row: LibraryRow): Promise<void>;
}

// The library as a table whose rows are drawn only near the screen. The rows are one tab stop:
// Tab reaches the row last moved to (the first one at first), the arrow keys, Page Up/Down, Home
// and End move between rows, Enter opens one and Space ticks it for export.
export function RecordingsTable(props: RecordingsTableProps) {
  const { rows, selected, syncingId, siteHost } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const [current, setCurrent] = useState(0);
  const focusWanted = useRef<number | null>(null);
  const [, recheck] = useReducer((n: number) => n + 1, 0);

  // The page is not built by the React compiler: nothing memoises what the virtualizer answers.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    // The rows start under the sticky head, which also covers what scrolls under it.
    scrollMargin: HEAD_HEIGHT,
    scrollPaddingStart: HEAD_HEIGHT,
    getItemKey: (index) => rows[index]?.recording.id ?? index,
  });
  const items = virtualizer.getVirtualItems();
  const active = Math.min(current, Math.max(0, rows.length - 1));
  // The tab stop is the current row while it is drawn, else the first row drawn.
  const tabStop = items.some((item) => item.index === active) ? active : (items[0]?.index ?? 0);

  // A row the keys moved to gets the focus once it is drawn.
  useLayoutEffect(() => {
    const wanted = focusWanted.current;
    if (wanted === null) return;
    const element = body.current?.querySelector<HTMLElement>(`tr[data-index="${wanted}"]`);
    if (!element) return;
    focusWanted.current = null;
    element.focus({ preventScroll: true });
  });

  const moveTo = (index: number) => {
    focusWanted.current = index;
    setCurrent(index);
    virtualizer.scrollToIndex(index, { align: "auto" });
    // Drawn again even when the row was current already, so the focus is given.
    recheck();
  };

  const onRowKey = (event: KeyboardEvent<HTMLTableRowElement>, index: number, row: LibraryRow) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter") {
      event.preventDefault();
      props.onOpen(row);
      return;
    }
    if (event.key === " ") {
      event.preventDefault();
      if (row.exportable) props.onSelect(row.recording.id, !selected.has(row.recording.id));
      return;
    }
    const viewport = scroller.current?.clientHeight ?? ROW_HEIGHT;
    const next = rowAfterKey(event.key, index, rows.length, Math.floor((viewport - HEAD_HEIGHT) / ROW_HEIGHT));
    if (next === null) return;
    event.preventDefault();
    moveTo(next);
  };

  // A deleted row takes the focus with it: the row now in its place gets it.
  const removed = useRef<{ id: number; index: number } | null>(null);
  useLayoutEffect(() => {
    const gone = removed.current;
    if (gone === null) return;
    removed.current = null;
    if (rows.some((row) => row.recording.id === gone.id) || rows.length === 0) return;
    if (document.activeElement === null || document.activeElement === document.body) {
      moveTo(Math.min(gone.index, rows.length - 1));
    }
  });
  const remove = async (row: LibraryRow, index: number) => {
    await props.onRemove(row);
    removed.current = { id: row.recording.id, index };
    recheck();
  };

  // The rows call the handlers of the latest draw through one object that never changes.
  const latest = useRef<Omit<RowActions, "focused"> | null>(null);
  useLayoutEffect(() => {
    latest.current = {
      open: props.onOpen,
      key: onRowKey,
      select: props.onSelect,
      sync: props.onSync,
      remove: (row, index) => void remove(row, index),
    };
  });
  const actions = useMemo<RowActions>(
    () => ({
      focused: setCurrent,
      open: (row) => latest.current?.open(row),
      key: (event, index, row) => latest.current?.key(event, index, row),
      select: (id, on) => latest.current?.select(id, on),
      sync: (row) => latest.current?.sync(row),
      remove: (row, index) => latest.current?.remove(row, index),
    }),
    [],
  );

  // The frame's shadow is the crisp one (the theme's "crisp" shadow says why).
  return (
    <div
      ref={scroller}
      data-testid="recordings-scroller"
      className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden rounded-lg border border-line bg-white shadow-crisp"
    >
      <table role="table" aria-rowcount={rows.length + 1} className="grid w-full text-left text-xs">
        <thead role="rowgroup" className="sticky top-0 z-10 grid">
          <tr
            role="row"
            aria-rowindex={1}
            className={cn(
              "grid border-b border-line bg-paper-dim text-ink-muted [&>th]:font-medium [&>th]:leading-tight",
              columnTemplate,
            )}
            style={{ height: HEAD_HEIGHT }}
          >
            <th role="columnheader" className={cell}>
              <Checkbox
                aria-label="Välj alla"
                title="Välj alla"
                checked={props.allSelected}
                indeterminate={selected.size > 0 && !props.allSelected}
                disabled={!props.anyExportable}
                onCheckedChange={props.onSelectAll}
              />
            </th>
            <th role="columnheader" className={cell}>
              Datum
            </th>
            <th role="columnheader" className={cell}>
              Filnamn
            </th>
            <th role="columnheader" className={cell}>
              Längd
            </th>
            <th role="columnheader" className={cell}>
              Ljud
            </th>
            <th role="columnheader" className={cell}>
              Transkribering &amp; analys
            </th>
            <th role="columnheader" className={cell}>
              Moln
            </th>
            <th role="columnheader" className={cn(cell, "justify-end")}>
              Åtgärd
            </th>
          </tr>
        </thead>
        <tbody ref={body} role="rowgroup" className="relative grid" style={{ height: virtualizer.getTotalSize() }}>
          {items.map((item) => {
            const row = rows[item.index];
            if (!row) return null;
            return (
              <RecordingRow
                key={item.key}
                row={row}
                index={item.index}
                top={item.start - virtualizer.options.scrollMargin}
                checked={selected.has(row.recording.id)}
                syncing={syncingId === row.recording.id}
                tabbable={item.index === tabStop}
                siteHost={siteHost}
                actions={actions}
              />
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
