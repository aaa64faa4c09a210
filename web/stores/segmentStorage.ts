import type { PersistStorage, StorageValue } from "zustand/middleware";
import { safeStateStorage } from "./safeStorage";
import type { LiveSegment } from "./types";

export interface SegmentsState {
  segments: LiveSegment[];
}

// How long appended segments may wait before the stored copy follows them.
export const appendWriteDelayMs = 500;

// Writes {"state":{"segments":[...]},"version":N} for the live transcript. A long meeting must
// not make each new segment slower: appends are serialised one segment at a time onto the text
// written before, and a burst of appends is written once, at most `appendWriteDelayMs` later
// (at once when the page is hidden or closed). Every other change is written at once.
export class SegmentStorage implements PersistStorage<SegmentsState> {
  private readonly storage = safeStateStorage();
  private written: LiveSegment[] | null = null;
  private body = "";
  private appended: { from: LiveSegment[]; to: LiveSegment[] } | null = null;
  private pending: { name: string; version: number } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    if (typeof addEventListener === "function") {
      addEventListener("pagehide", () => this.flush());
      addEventListener("beforeunload", () => this.flush());
      addEventListener("visibilitychange", () => {
        if (typeof document !== "undefined" && document.visibilityState === "hidden") this.flush();
      });
    }
  }

  // Called by the store right before it replaces `from` by `to` = `from` plus new items.
  noteAppend(from: LiveSegment[], to: LiveSegment[]): void {
    this.appended = { from, to };
  }

  getItem(name: string): StorageValue<SegmentsState> | null {
    const raw = this.storage.getItem(name) as string | null;
    if (raw === null) return null;
    return JSON.parse(raw) as StorageValue<SegmentsState>;
  }

  setItem(name: string, value: StorageValue<SegmentsState>): void {
    const segments = value.state.segments;
    const hint = this.appended;
    this.appended = null;
    const version = value.version ?? 0;
    if (hint && hint.to === segments && hint.from === this.written) {
      let body = this.body;
      for (let i = hint.from.length; i < segments.length; i++) {
        const item = JSON.stringify(segments[i]);
        body = body === "" ? item : body + "," + item;
      }
      this.body = body;
      this.written = segments;
      this.pending = { name, version };
      this.timer ??= setTimeout(() => this.flush(), appendWriteDelayMs);
      return;
    }
    if (segments !== this.written) this.body = segments.map((s) => JSON.stringify(s)).join(",");
    this.written = segments;
    this.pending = { name, version };
    this.flush();
  }

  // Writes what is still waiting.
  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const pending = this.pending;
    this.pending = null;
    if (pending) {
      this.storage.setItem(pending.name, `{"state":{"segments":[${this.body}]},"version":${pending.version}}`);
    }
  }

  removeItem(name: string): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
    this.written = null;
    this.body = "";
    this.storage.removeItem(name);
  }
}
