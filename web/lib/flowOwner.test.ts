// The owner rule against late answers, with the shared fake bridge holding the library's
// answer: start a flow for meeting A, show meeting B and start its flow, release A's answer;
// A's write goes to A's id and B's view sees nothing of it.
import { afterEach, describe, expect, it } from "vitest";
import { callNative } from "../native/commands";
import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import { createOwnerSlot, takeOwner, type FlowOwner } from "./flowOwner";

let bridge: FakeBridge;
afterEach(() => bridge.uninstall());

// A flow as the views will write them: read the segments, then store a summary for the
// meeting it was started for, and show it only while that meeting is still shown.
function summaryFlow(owner: FlowOwner<number>, shown: Map<number, string>) {
  return (async () => {
    const segments = await callNative("get_recording_segments", { recordingId: owner.key });
    const summary = segments.map((s) => s.text).join(" ");
    await callNative("save_analysis_to_db", { id: owner.key, analysis: summary, template: "t" });
    if (owner.current()) shown.set(owner.key, summary);
  })();
}

describe("flow owner", () => {
  it("a late answer writes to the id the flow was given and is not shown on another meeting", async () => {
    bridge = installFakeBridge();
    const segments = bridge.hold("get_recording_segments");
    let showing: number | null = 1;
    const shown = new Map<number, string>();
    const a = summaryFlow(
      takeOwner(() => showing)!,
      shown,
    );
    await segments.waitFor(1);
    showing = 2;
    const b = summaryFlow(
      takeOwner(() => showing)!,
      shown,
    );
    await segments.waitFor(2);
    segments.release([{ id: 1, recording_id: 1, start_time: 0, end_time: 1, text: "A-text", speaker: "DU" }], 0);
    await a;
    expect(bridge.callsOf("save_analysis_to_db")).toEqual([{ id: 1, analysis: "A-text", template: "t" }]);
    expect(shown).toEqual(new Map());
    segments.release([{ id: 2, recording_id: 2, start_time: 0, end_time: 1, text: "B-text", speaker: "DU" }]);
    await b;
    expect(shown).toEqual(new Map([[2, "B-text"]]));
  });

  it("a slot makes earlier owners stale, also for the same key, and all of them on release", () => {
    const slot = createOwnerSlot<string>();
    const first = slot.claim("rec");
    const second = slot.claim("rec");
    expect([first.current(), second.current()]).toEqual([false, true]);
    slot.release();
    expect(second.current()).toBe(false);
    expect(takeOwner(() => null)).toBeNull();
  });
});
