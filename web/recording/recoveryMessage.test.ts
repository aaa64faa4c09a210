import { describe, expect, it } from "vitest";
import { recoveredEventProperties, recoveryMessage, type RecoveryReport } from "./recoveryMessage";

const report = (recovered: number, interrupted: number): RecoveryReport => ({
  recovered,
  recovered_seconds: 0,
  interrupted,
  discarded_short: 0,
  marker_matched: false,
  marker_stopped: false,
});

describe("recoveryMessage", () => {
  it.each([
    [1, 0, "1 inspelning som inte hann sparas förra gången är återställd. Du hittar den i Inspelningar."],
    [2, 0, "2 inspelningar som inte hann sparas förra gången är återställda. Du hittar dem i Inspelningar."],
    [0, 1, "1 inspelning stängdes innan texten var klar. Ljudet är sparat. Du hittar den i Inspelningar."],
    [0, 3, "3 inspelningar stängdes innan texten var klar. Ljudet är sparat. Du hittar dem i Inspelningar."],
    [
      1,
      2,
      "1 inspelning som inte hann sparas förra gången är återställd. 2 inspelningar stängdes innan texten var klar. Ljudet är sparat. Du hittar dem i Inspelningar.",
    ],
    [0, 0, null],
  ])("recovered %s, interrupted %s", (recovered, interrupted, text) => {
    expect(recoveryMessage(report(recovered, interrupted))).toBe(text);
  });

  it("reports the recovered minutes rounded", () => {
    expect(
      recoveredEventProperties({ ...report(2, 1), recovered_seconds: 150, discarded_short: 1, marker_matched: true }),
    ).toEqual({
      recovered: 2,
      recovered_minutes: 3,
      interrupted: 1,
      discarded_short: 1,
      marker_matched: true,
      marker_stopped: false,
    });
  });
});
