import { describe, expect, it } from "vitest";
import type { Marker } from "./recordingMarker";
import { recoverRecordings, type RecoverySurroundings } from "./recovery";
import type { RecoveryReport } from "./recoveryMessage";

const report = (change: Partial<RecoveryReport>): RecoveryReport => ({
  recovered: 0,
  recovered_seconds: 0,
  interrupted: 0,
  discarded_short: 0,
  marker_matched: false,
  marker_stopped: false,
  ...change,
});

function setUp(leftoverMarker: Marker | null, answer: Promise<RecoveryReport>) {
  const calls: unknown[][] = [];
  const s: RecoverySurroundings = {
    leftoverMarker,
    recover: (marker) => {
      calls.push(["recover_recordings", marker]);
      return answer;
    },
    inform: (text, ms) => calls.push(["toast", text, ms]),
    announce: () => calls.push(["recordings-recovered"]),
    capture: (e, p) => calls.push([e, p]),
    log: (m) => calls.push(["log", m]),
  };
  return { calls, run: () => recoverRecordings(s) };
}

describe("recoverRecordings", () => {
  it("passes the leftover marker and tells what came back", async () => {
    const marker: Marker = { started_at: 5_000, heartbeat_at: 65_000, app_version: "0.12.6", run_id: "old" };
    const t = setUp(marker, Promise.resolve(report({ recovered: 1, recovered_seconds: 95, marker_matched: true })));
    await t.run();
    expect(t.calls).toEqual([
      ["recover_recordings", { started_at: 5_000, stopped_at: null }],
      ["toast", "1 inspelning som inte hann sparas förra gången är återställd. Du hittar den i Inspelningar.", 15_000],
      ["recordings-recovered"],
      [
        "recording_recovered",
        {
          recovered: 1,
          recovered_minutes: 2,
          interrupted: 0,
          discarded_short: 0,
          marker_matched: true,
          marker_stopped: false,
        },
      ],
    ]);
  });

  it("says nothing when nothing came back", async () => {
    const t = setUp(null, Promise.resolve(report({ discarded_short: 2 })));
    await t.run();
    expect(t.calls).toEqual([["recover_recordings", null]]);
  });

  it("logs a failed recovery", async () => {
    const t = setUp(null, Promise.reject(new Error("db")));
    await t.run();
    expect(t.calls).toEqual([
      ["recover_recordings", null],
      ["log", "Återställningen misslyckades:"],
    ]);
  });
});
