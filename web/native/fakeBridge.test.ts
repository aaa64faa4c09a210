// The fake bridge's scripted answers are of the contract's types: a reply that no longer matches
// the contract fails the type check (the web_typecheck test), and a matching one reaches the caller.
import { afterEach, describe, expect, it } from "vitest";
import { callNative } from "./commands";
import { installFakeBridge } from "./fakeBridge.testutil";

const bridge = installFakeBridge();
afterEach(() => bridge.calls.splice(0));

describe("scripted answers", () => {
  it("take the contract's result and arguments", async () => {
    bridge
      .answer("session_busy", true)
      .answer("get_recording_segments", ({ recordingId }) => [
        { id: recordingId, recording_id: recordingId, start_time: 0, end_time: 1, text: "hej", speaker: "DU" },
      ]);
    await expect(callNative("session_busy")).resolves.toBe(true);
    await expect(callNative("get_recording_segments", { recordingId: 4 })).resolves.toMatchObject([{ id: 4 }]);
    const held = bridge.hold("get_recordings_dir");
    const dir = callNative("get_recordings_dir");
    await held.waitFor();
    held.release("/data/recordings");
    await expect(dir).resolves.toBe("/data/recordings");
    held.stop();
  });

  it("refuse a reply of another type, and a command the contract does not have", () => {
    // @ts-expect-error session_busy answers a boolean
    bridge.answer("session_busy", "yes");
    // @ts-expect-error the argument is recordingId
    bridge.answer("get_recording_segments", ({ id }: { id: number }) => [id]);
    // @ts-expect-error no such command
    bridge.answer("no_such_command", null);
    const held = bridge.hold("get_recordings_dir");
    // @ts-expect-error get_recordings_dir answers a text
    expect(() => held.release(3)).toThrow("no held call");
    held.stop();
    expect(bridge.calls).toEqual([]);
  });
});
