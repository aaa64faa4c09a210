import { describe, expect, it } from "vitest";
import {
  MARKER_KEY,
  RecordingMarker,
  makeRunId,
  markerDuration,
  parseMarker,
  recoveryMarkerArgument,
} from "./recordingMarker";

class TestStorage {
  items = new Map<string, string>();
  failWrites = false;
  failRemoves = false;
  failReads = false;
  getItem(key: string) {
    if (this.failReads) throw new Error("no storage");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error("quota");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    if (this.failRemoves) throw new Error("denied");
    this.items.delete(key);
  }
}

const T0 = 1_700_000_000_000;

function setUp(runId = "run-now") {
  const storage = new TestStorage();
  const events: [string, Record<string, unknown> | undefined][] = [];
  let now = T0;
  const marker = new RecordingMarker({
    storage,
    now: () => now,
    capture: (event, props) => events.push([event, props]),
    version: "0.12.6",
    runId,
  });
  return {
    storage,
    events,
    marker,
    at: (ms: number) => {
      now = T0 + ms;
    },
    stored: () => JSON.parse(storage.items.get(MARKER_KEY) ?? "null"),
  };
}

// The session key the start answered, and the file the native side names by it.
const KEY = String(T0 * 1000);
const fileOf = (key: string) => `/data/recordings/session_${key}.wav`;

describe("RecordingMarker", () => {
  it("writes the marker with its keys in order, refreshes it and records the stop", () => {
    const t = setUp();
    t.marker.started(KEY);
    expect(t.storage.items.get(MARKER_KEY)).toBe(
      `{"started_at":${T0},"heartbeat_at":${T0},"app_version":"0.12.6","run_id":"run-now"}`,
    );
    t.at(60_000);
    t.marker.heartbeat();
    expect(t.stored().heartbeat_at).toBe(T0 + 60_000);
    t.at(90_000);
    t.marker.stopped();
    t.at(120_000);
    t.marker.heartbeat();
    t.marker.stopped();
    expect(t.stored()).toEqual({
      started_at: T0,
      heartbeat_at: T0 + 90_000,
      app_version: "0.12.6",
      run_id: "run-now",
      stopped_at: T0 + 90_000,
    });
    expect(t.events).toEqual([]);
  });

  it("reports a leftover of an earlier run and removes it", () => {
    const earlier = setUp("run-before");
    earlier.marker.started(KEY);
    earlier.at(125_400);
    earlier.marker.heartbeat();
    const t = setUp();
    t.storage.items = earlier.storage.items;
    t.at(125_400 + 30 * 60_000);
    t.marker.reportLeftover();
    expect(t.events).toEqual([
      [
        "recording_unsaved",
        {
          duration_seconds: 125,
          minutes_since: 30,
          app_version_at_start: "0.12.6",
          previous_run: true,
          stopped: false,
        },
      ],
    ]);
    expect(t.storage.items.has(MARKER_KEY)).toBe(false);
    t.marker.reportLeftover();
    expect(t.events).toHaveLength(1);
  });

  it("a new start reports the marker of this run that was left", () => {
    const t = setUp();
    t.marker.started(KEY);
    t.at(10_000);
    t.marker.stopped();
    t.at(20_000);
    t.marker.started(KEY);
    expect(t.events).toEqual([
      [
        "recording_unsaved",
        { duration_seconds: 10, minutes_since: 0, app_version_at_start: "0.12.6", previous_run: false, stopped: true },
      ],
    ]);
    expect(t.stored().started_at).toBe(T0 + 20_000);
  });

  it("removes the marker for its own saved file only, known by the session key in its name", () => {
    const t = setUp();
    t.marker.started(KEY);
    // Another recording's file, however near its start: a microsecond apart, or 99 ms before.
    t.marker.saved(fileOf(String(T0 * 1000 + 1)));
    t.marker.saved(fileOf(String((T0 - 99) * 1000)));
    t.marker.saved("/data/recordings/notes.wav");
    expect(t.storage.items.has(MARKER_KEY)).toBe(true);
    t.marker.saved(fileOf(KEY));
    expect(t.storage.items.has(MARKER_KEY)).toBe(false);
    expect(t.events).toEqual([]);
  });

  it("without a session key no file is taken for its own", () => {
    const t = setUp();
    t.marker.started(null);
    t.marker.saved(fileOf(KEY));
    t.marker.discarded(fileOf(KEY), 1);
    expect(t.storage.items.has(MARKER_KEY)).toBe(true);
  });

  it("cancelling stops the marker; a later save and a leftover tell it apart", () => {
    const t = setUp();
    t.marker.started(KEY);
    t.at(42_400);
    t.marker.cancelled();
    t.marker.cancelled();
    expect(t.stored()).toMatchObject({ stopped_at: T0 + 42_400, heartbeat_at: T0 + 42_400, cancelled: true });
    t.at(50_000);
    t.marker.heartbeat();
    expect(t.stored().heartbeat_at).toBe(T0 + 42_400);
    t.marker.saved(fileOf(KEY));
    expect(t.events).toEqual([
      ["recording_cancelled", { duration_seconds: 42 }],
      ["recording_saved_after_cancel", { duration_seconds: 42 }],
    ]);

    const left = setUp();
    left.marker.started(KEY);
    left.marker.stopped();
    left.at(5_000);
    left.marker.cancelled();
    expect(left.stored().stopped_at).toBe(T0);
    left.events.length = 0;
    left.marker.reportLeftover();
    expect(left.events).toEqual([]);
    expect(left.storage.items.has(MARKER_KEY)).toBe(false);
  });

  it("a discarded short file removes the marker and reports its length to one decimal", () => {
    const t = setUp();
    t.marker.started(KEY);
    t.marker.discarded(fileOf(String((T0 + 10) * 1000)), 2.46);
    expect(t.storage.items.has(MARKER_KEY)).toBe(true);
    t.marker.discarded(fileOf(KEY), 2.46);
    expect(t.events).toEqual([["recording_discarded_short", { duration_seconds: 2.5, cancelled: false }]]);
  });

  it("does nothing more when storage fails", () => {
    const t = setUp();
    t.storage.failWrites = true;
    t.marker.started(KEY);
    expect(t.marker.current()).toBeNull();
    t.storage.failWrites = false;
    t.marker.started(KEY);
    t.storage.failWrites = true;
    t.marker.cancelled();
    t.storage.failRemoves = true;
    t.marker.saved(fileOf(KEY));
    t.marker.discarded(fileOf(KEY), 1);
    t.marker.reportLeftover();
    expect(t.events).toEqual([]);
    t.storage.failReads = true;
    expect(t.marker.current()).toBeNull();
  });

  it.each([
    ["not JSON", "{oops"],
    ["a list", "[1,2]"],
    ["no heartbeat", `{"started_at":${T0}}`],
    ["a text start", `{"started_at":"${T0}","heartbeat_at":${T0}}`],
  ])("ignores a stored text that is %s and never removes it", (_name, text) => {
    const t = setUp();
    t.storage.items.set(MARKER_KEY, text);
    expect(t.marker.current()).toBeNull();
    t.marker.reportLeftover();
    t.marker.saved(fileOf(KEY));
    expect(t.storage.items.get(MARKER_KEY)).toBe(text);
    expect(t.events).toEqual([]);
  });
});

describe("marker helpers", () => {
  it("measures the duration to the stop, else to the heartbeat", () => {
    const base = { started_at: 1_000, heartbeat_at: 4_600, app_version: "", run_id: "" };
    expect(markerDuration(base)).toBe(4);
    expect(markerDuration({ ...base, stopped_at: 2_400 })).toBe(1);
    expect(markerDuration({ ...base, heartbeat_at: 0 })).toBe(0);
  });

  it("builds the recovery argument", () => {
    const m = parseMarker(`{"started_at":5,"heartbeat_at":6,"app_version":"x","run_id":"y"}`);
    expect(recoveryMarkerArgument(m)).toEqual({ started_at: 5, stopped_at: null });
    expect(recoveryMarkerArgument({ ...m!, stopped_at: 9, cancelled: true })).toEqual({ started_at: 5, stopped_at: 9 });
    expect(recoveryMarkerArgument(null)).toBeNull();
  });

  it("makes a run id from the time and a random number", () => {
    expect(makeRunId(1_700_000_000_000, () => 0.5)).toBe(`${(1_700_000_000_000).toString(36)}-i`);
    expect(makeRunId(35, () => 0.123456789)).toMatch(/^z-[0-9a-z]{1,8}$/);
    expect(makeRunId(35, () => 0.123456789).length).toBeLessThanOrEqual(10);
  });
});
