import { describe, expect, it } from "vitest";

import { shouldDiarizeAtStop, shouldNameAtStop, type StopFollowUpInputs } from "./stopFollowUps";

const segments = [
  { speaker: "mic", text: "Hej", start_time: 0, end_time: 1 },
  { speaker: "sys", text: "Hej hej", start_time: 1, end_time: 2 },
];
const ready: StopFollowUpInputs = {
  diarizeEnabled: true,
  isCloudMode: true,
  cloudDiarizationMode: "structured",
  signedIn: true,
  online: true,
  token: "tok",
  recording: { id: 4, file_path: "/data/recordings/session_1.wav" },
  segments,
};

describe("shouldDiarizeAtStop", () => {
  it.each<[string, Partial<StopFollowUpInputs & { autoDiarize: boolean }>, boolean]>([
    ["everything in place", {}, true],
    ["the meeting channel under its own label", { segments: [{ speaker: "MÖTET", text: "x" }] }, true],
    ["the service's switch off", { diarizeEnabled: false }, false],
    ["manual separation", { autoDiarize: false }, false],
    ["local mode", { isCloudMode: false }, false],
    ["merged channels", { cloudDiarizationMode: "merged" }, false],
    ["signed out", { signedIn: false }, false],
    ["offline", { online: false }, false],
    ["no token", { token: "" }, false],
    ["no id", { recording: { file_path: "/a.wav" } }, false],
    ["no file", { recording: { id: 4, file_path: "" } }, false],
    ["only the microphone spoke", { segments: [{ speaker: "DU", text: "x" }] }, false],
    ["only numbered meeting speakers", { segments: [{ speaker: "MÖTET 1", text: "x" }] }, false],
  ])("%s: %s", (_what, change, expected) => {
    expect(shouldDiarizeAtStop({ ...ready, autoDiarize: true, ...change })).toBe(expected);
  });
});

describe("shouldNameAtStop", () => {
  const map = (names: Record<string, string>, auto: string[] = []) =>
    JSON.stringify({ map: names, participants: [], auto });
  it.each<[string, Partial<StopFollowUpInputs & { speakerMap: string | null }>, boolean]>([
    ["no map at all", { speakerMap: null }, true],
    ["every speaker named by hand", { speakerMap: map({ DU: "Anna", MÖTET: "Bo" }) }, false],
    ["one speaker unnamed", { speakerMap: map({ DU: "Anna" }) }, true],
    ["a blank name", { speakerMap: map({ DU: "Anna", MÖTET: " " }) }, true],
    ["a name given automatically", { speakerMap: map({ DU: "Anna", MÖTET: "Bo" }, ["MÖTET"]) }, true],
    ["an unreadable map", { speakerMap: "{" }, true],
    [
      "a speaker called like an object's own field",
      { segments: [{ speaker: "constructor", text: "x" }], speakerMap: map({}) },
      true,
    ],
    [
      "nothing to name: MOLN and empty texts only",
      {
        segments: [
          { speaker: "MOLN", text: "x" },
          { speaker: "DU", text: " " },
        ],
        speakerMap: null,
      },
      false,
    ],
    ["separation runs instead", { diarizeEnabled: true, speakerMap: null }, false],
    ["local mode", { diarizeEnabled: false, isCloudMode: false }, false],
    ["merged channels", { cloudDiarizationMode: "merged" }, false],
    ["signed out", { signedIn: false }, false],
    ["offline", { online: false }, false],
    ["no token", { token: null }, false],
    ["no id", { recording: { id: null, file_path: "/a.wav" } }, false],
    ["no file is needed", { recording: { id: 4 } }, true],
  ])("%s: %s", (_what, change, expected) => {
    expect(shouldNameAtStop({ ...ready, diarizeEnabled: false, speakerMap: null, ...change })).toBe(expected);
  });
});
