// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recordingRow } from "../../native/recordingRow.testutil";
import { RecordingsTable, type RecordingsTableProps } from "./RecordingsTable";
import { toRow } from "./useRecordingsList";

// Each drawn row formats its date once per draw: the count of those calls is the count of rows
// drawn.
const drawn = vi.hoisted(() => ({ rows: 0 }));
vi.mock("./recordingColumns", async (original) => {
  const real = await original<typeof import("./recordingColumns")>();
  return {
    ...real,
    recordingDate: (createdAt: string) => {
      drawn.rows += 1;
      return real.recordingDate(createdAt);
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

// jsdom lays nothing out: the scroller is given the height of a window's list.
const scrollerHeight = {
  configurable: true,
  get(this: HTMLElement) {
    return this.dataset?.testid === "recordings-scroller" ? 600 : 0;
  },
};

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResize);
  Object.defineProperty(HTMLElement.prototype, "clientHeight", scrollerHeight);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  drawn.rows = 0;
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  vi.unstubAllGlobals();
});

const rows = Array.from({ length: 200 }, (_, i) =>
  toRow(recordingRow({ id: 200 - i, created_at: new Date(Date.UTC(2025, 0, 1) + i * 3_600_000).toISOString() })),
);

function props(over: Partial<RecordingsTableProps> = {}): RecordingsTableProps {
  // New handlers on every call, as the view makes them on every draw.
  return {
    rows,
    selected: new Set(),
    allSelected: false,
    anyExportable: true,
    syncingId: null,
    siteHost: "vokt.se",
    onSelectAll: () => {},
    onSelect: () => {},
    onOpen: () => {},
    onSync: () => {},
    onRemove: async () => {},
    ...over,
  };
}

describe("the library table draws a row again only when what it shows changed", () => {
  it.each([
    { change: "the view drawn again with new handlers", over: {}, redrawn: 0 },
    { change: "one row ticked", over: { selected: new Set([rows[1]!.recording.id]) }, redrawn: 1 },
    { change: "one row uploading", over: { syncingId: rows[2]!.recording.id }, redrawn: 1 },
  ])("$change", ({ over, redrawn }) => {
    act(() => root.render(<RecordingsTable {...props()} />));
    const first = drawn.rows;
    expect(first).toBeGreaterThan(0);
    expect(first).toBe(host.querySelectorAll("tbody tr").length);
    drawn.rows = 0;
    act(() => root.render(<RecordingsTable {...props(over)} />));
    expect(drawn.rows).toBe(redrawn);
  });

  it("a row drawn again calls the latest handlers", () => {
    const opened: number[] = [];
    act(() => root.render(<RecordingsTable {...props({ onOpen: () => opened.push(-1) })} />));
    act(() => root.render(<RecordingsTable {...props({ onOpen: (row) => opened.push(row.recording.id) })} />));
    act(() =>
      host.querySelector<HTMLElement>(`tr[data-recording-id="${rows[0]!.recording.id}"] td:nth-child(2)`)!.click(),
    );
    expect(opened).toEqual([rows[0]!.recording.id]);
  });
});
