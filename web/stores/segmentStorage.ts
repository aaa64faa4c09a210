import type { PersistStorage, StorageValue } from "zustand/middleware";
import { safeStateStorage } from "./safeStorage";
import type { LiveSegment } from "./types";

export interface SegmentsState {
  segments: LiveSegment[];
}

// Writes {"state":{"segments":[...]},"version":N} after every change without serialising the
// whole transcript again when the change only appended: a long meeting must not make each new
// segment slower to store.
export class SegmentStorage implements PersistStorage<SegmentsState> {
  private readonly storage = safeStateStorage();
  private written: LiveSegment[] | null = null;
  private body = "";
  private appended: { from: LiveSegment[]; to: LiveSegment[] } | null = null;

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
    if (hint && hint.to === segments && hint.from === this.written) {
      let body = this.body;
      for (let i = hint.from.length; i < segments.length; i++) {
        const item = JSON.stringify(segments[i]);
        body = body === "" ? item : body + "," + item;
      }
      this.body = body;
    } else if (segments !== this.written) {
      this.body = segments.map((s) => JSON.stringify(s)).join(",");
    }
    this.written = segments;
    this.storage.setItem(name, `{"state":{"segments":[${this.body}]},"version":${value.version ?? 0}}`);
  }

  removeItem(name: string): void {
    this.written = null;
    this.body = "";
    this.storage.removeItem(name);
  }
}
