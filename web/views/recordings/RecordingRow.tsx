import { CloudUpload, Trash2 } from "lucide-react";
import { memo, type KeyboardEvent } from "react";
import { Button } from "../../ui/Button";
import { Checkbox } from "../../ui/Checkbox";
import { cn } from "../../ui/cn";
import { audioBadge, cloudBadge, isSynced, textBadge } from "./recordingBadges";
import { recordingDate, recordingLength } from "./recordingColumns";
import { ROW_HEIGHT, cell, columnTemplate } from "./recordingsTableLayout";
import { StatusBadge } from "./StatusBadge";
import type { LibraryRow } from "./useRecordingsList";

// What a row does; one object for the whole table that stays the same from draw to draw, so that
// a row already drawn is not drawn again while the list scrolls.
export interface RowActions {
  focused(index: number): void;
  open(row: LibraryRow): void;
  key(event: KeyboardEvent<HTMLTableRowElement>, index: number, row: LibraryRow): void;
  select(id: number, on: boolean): void;
  sync(row: LibraryRow): void;
  remove(row: LibraryRow, index: number): void;
}

export interface RecordingRowProps {
  row: LibraryRow;
  index: number;
  // The row's top inside the body, in pixels.
  top: number;
  checked: boolean;
  syncing: boolean;
  tabbable: boolean;
  siteHost: string;
  actions: RowActions;
}

const stop = (event: { stopPropagation(): void }) => event.stopPropagation();

// The date and its time may go onto a line each in a narrow column; the text stays whole.
function DateCell({ createdAt }: { createdAt: string }) {
  const text = recordingDate(createdAt);
  const comma = text.lastIndexOf(", ");
  if (comma < 0) return <>{text}</>;
  return (
    <span className="leading-tight">
      <span className="whitespace-nowrap">{text.slice(0, comma + 1)}</span>{" "}
      <span className="whitespace-nowrap">{text.slice(comma + 2)}</span>
    </span>
  );
}

// One meeting of the library table. Drawn again only when what it shows changes: its row, tick,
// upload or tab stop.
export const RecordingRow = memo(function RecordingRow(props: RecordingRowProps) {
  const { row, index, checked, syncing, siteHost, actions } = props;
  const r = row.recording;
  return (
    <tr
      role="row"
      aria-rowindex={index + 2}
      data-index={index}
      data-recording-id={r.id}
      tabIndex={props.tabbable ? 0 : -1}
      onFocus={(event) => {
        if (event.target === event.currentTarget) actions.focused(index);
      }}
      onClick={() => actions.open(row)}
      onKeyDown={(event) => actions.key(event, index, row)}
      className={cn(
        "group absolute left-0 top-0 grid w-full cursor-pointer border-b border-line text-ink hover:bg-paper-dim/60",
        "outline-none focus-visible:bg-brand/5 focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-brand",
        columnTemplate,
      )}
      style={{ height: ROW_HEIGHT, transform: `translateY(${props.top}px)` }}
    >
      <td role="cell" className={cell} onClick={stop}>
        <Checkbox
          aria-label="Välj för export"
          title={row.exportable ? "Välj för export" : "Ingen transkription eller analys att exportera"}
          checked={checked}
          disabled={!row.exportable}
          onCheckedChange={(on) => actions.select(r.id, on)}
        />
      </td>
      <td role="cell" className={cell}>
        <DateCell createdAt={r.created_at} />
      </td>
      <td role="cell" className={cell}>
        <span className="block truncate font-mono" title={r.filename}>
          {r.filename}
        </span>
      </td>
      <td role="cell" className={cn(cell, "whitespace-nowrap font-mono")}>
        {recordingLength(r.duration_sec)}
      </td>
      <td role="cell" className={cell} data-column="audio">
        <StatusBadge badge={audioBadge(r)} />
      </td>
      <td role="cell" className={cell} data-column="text">
        <StatusBadge badge={textBadge(r)} />
      </td>
      <td role="cell" className={cell} data-column="cloud">
        <StatusBadge badge={cloudBadge(r, syncing, siteHost)} />
      </td>
      <td role="cell" className={cn(cell, "justify-end")} onClick={stop}>
        <div className="flex items-center justify-end gap-1 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100 group-focus-visible:opacity-100">
          {!r.audio_deleted && !isSynced(r) && (
            <Button
              variant="ghost"
              size="sm"
              className="h-7 gap-1 px-2 text-xs"
              title="Synka till molnet (visas i dashboarden)"
              disabled={syncing}
              onClick={() => actions.sync(row)}
            >
              <CloudUpload aria-hidden />
              {syncing ? "Synkar..." : "Synka"}
            </Button>
          )}
          <Button
            variant="ghost"
            size="sm"
            className="h-7 px-2 text-red-600 hover:bg-red-50"
            title="Radera permanent"
            aria-label="Radera permanent"
            onClick={() => actions.remove(row, index)}
          >
            <Trash2 aria-hidden />
          </Button>
        </div>
      </td>
    </tr>
  );
});
