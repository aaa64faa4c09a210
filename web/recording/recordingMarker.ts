import type { Capture, Random } from "./clock";
import { sessionKeyOfFile } from "./sessionFile";

export const MARKER_KEY = "vokt_recording_marker";

export interface Marker {
  started_at: number;
  heartbeat_at: number;
  app_version: string;
  run_id: string;
  stopped_at?: number;
  cancelled?: true;
}

export interface MarkerStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface MarkerSurroundings {
  storage: MarkerStorage;
  now: () => number;
  capture: Capture;
  version: string;
  runId: string;
}

// One text per page load: the time in base 36, a hyphen and up to 8 random base-36 characters.
export function makeRunId(nowMs: number, random: Random): string {
  return `${nowMs.toString(36)}-${random().toString(36).slice(2, 10)}`;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The stored text as a marker, or null when it is none.
export function parseMarker(text: string | null): Marker | null {
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed) || typeof parsed.started_at !== "number" || typeof parsed.heartbeat_at !== "number") {
    return null;
  }
  return parsed as unknown as Marker;
}

// Whole seconds from the start to the stop, or to the latest sign of life.
export function markerDuration(marker: Marker): number {
  return Math.max(0, Math.round(((marker.stopped_at ?? marker.heartbeat_at) - marker.started_at) / 1000));
}

// The marker argument of the recovery command.
export function recoveryMarkerArgument(
  marker: Marker | null,
): { started_at: number; stopped_at: number | null } | null {
  return marker ? { started_at: marker.started_at, stopped_at: marker.stopped_at ?? null } : null;
}

// The record in local storage that reveals a recording that never finished.
export class RecordingMarker {
  // The session key of the recording this page started last: its saved or discarded file is
  // known by that key in the file's name. A marker of an earlier page load is reported by the
  // load, so the key need not be stored with it.
  private sessionKey: string | null = null;

  constructor(private readonly s: MarkerSurroundings) {}

  current(): Marker | null {
    try {
      return parseMarker(this.s.storage.getItem(MARKER_KEY));
    } catch {
      return null;
    }
  }

  reportLeftover(): void {
    const marker = this.current();
    if (!marker || !this.remove()) return;
    if (marker.cancelled) return;
    const lastSign = marker.stopped_at ?? marker.heartbeat_at;
    this.s.capture("recording_unsaved", {
      duration_seconds: markerDuration(marker),
      minutes_since: Math.max(0, Math.round((this.s.now() - lastSign) / 60_000)),
      app_version_at_start: marker.app_version,
      previous_run: marker.run_id !== this.s.runId,
      stopped: marker.stopped_at !== undefined,
    });
  }

  started(sessionKey: string | null): void {
    this.reportLeftover();
    this.sessionKey = sessionKey;
    const now = this.s.now();
    this.write({ started_at: now, heartbeat_at: now, app_version: this.s.version, run_id: this.s.runId });
  }

  heartbeat(): void {
    const marker = this.current();
    if (!marker || marker.stopped_at !== undefined || marker.cancelled) return;
    this.write({ ...marker, heartbeat_at: this.s.now() });
  }

  stopped(): void {
    const marker = this.current();
    if (!marker || marker.stopped_at !== undefined) return;
    const now = this.s.now();
    this.write({ ...marker, heartbeat_at: now, stopped_at: now });
  }

  saved(path: string): void {
    const marker = this.current();
    if (!marker || !this.isOwnFile(path)) return;
    if (this.remove() && marker.cancelled) {
      this.s.capture("recording_saved_after_cancel", { duration_seconds: markerDuration(marker) });
    }
  }

  discarded(path: string, durationSec: number): void {
    const marker = this.current();
    if (!marker || !this.isOwnFile(path)) return;
    if (this.remove()) {
      this.s.capture("recording_discarded_short", {
        duration_seconds: Math.round(durationSec * 10) / 10,
        cancelled: marker.cancelled === true,
      });
    }
  }

  cancelled(): void {
    const marker = this.current();
    if (!marker || marker.cancelled) return;
    const now = this.s.now();
    const next: Marker =
      marker.stopped_at === undefined
        ? { ...marker, heartbeat_at: now, stopped_at: now, cancelled: true }
        : { ...marker, cancelled: true };
    if (this.write(next)) this.s.capture("recording_cancelled", { duration_seconds: markerDuration(next) });
  }

  private isOwnFile(path: string): boolean {
    return this.sessionKey !== null && sessionKeyOfFile(path) === this.sessionKey;
  }

  private write(marker: Marker): boolean {
    try {
      this.s.storage.setItem(MARKER_KEY, JSON.stringify(marker));
      return true;
    } catch {
      return false;
    }
  }

  private remove(): boolean {
    try {
      this.s.storage.removeItem(MARKER_KEY);
      return true;
    } catch {
      return false;
    }
  }
}
