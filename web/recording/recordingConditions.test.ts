import { describe, expect, it } from "vitest";
import {
  isLiveDiarizeEligible,
  isLiveNamingAllowed,
  shouldMergeChannels,
  shouldStream,
  startedMode,
} from "./recordingConditions";

describe("shouldStream", () => {
  it.each([
    ["cloud", true, "tok", true],
    ["cloud_analysis", true, "tok", true],
    ["local", true, "tok", false],
    ["cloud", false, "tok", false],
    ["cloud", true, null, false],
    ["cloud", true, "", false],
  ])("mode %s, online %s, token %s: %s", (recordingMode, online, token, streams) => {
    expect(shouldStream({ recordingMode, online, token })).toBe(streams);
  });

  it("merges channels only in merged mode and names the started mode", () => {
    expect([shouldMergeChannels("merged"), shouldMergeChannels("structured")]).toEqual([true, false]);
    expect([startedMode(true), startedMode(false)]).toEqual(["cloud", "local"]);
  });
});

describe("live separation and naming", () => {
  const all = {
    isRecording: true,
    cloudStreamingActive: true,
    token: "tok",
    online: true,
    cloudDiarizationMode: "structured",
    liveDiarizeEnabled: true,
  };

  it("run only with every condition", () => {
    expect(isLiveDiarizeEligible(all)).toBe(true);
    expect(isLiveNamingAllowed(all)).toBe(true);
    const without: [string, unknown][] = [
      ["isRecording", false],
      ["cloudStreamingActive", false],
      ["token", null],
      ["online", false],
      ["cloudDiarizationMode", "merged"],
    ];
    for (const [key, value] of without) {
      expect(isLiveDiarizeEligible({ ...all, [key]: value }), key).toBe(false);
      expect(isLiveNamingAllowed({ ...all, [key]: value }), key).toBe(false);
    }
    expect(isLiveDiarizeEligible({ ...all, liveDiarizeEnabled: false })).toBe(false);
    const { liveDiarizeEnabled: _off, ...namingInputs } = all;
    expect(isLiveNamingAllowed(namingInputs)).toBe(true);
  });
});
