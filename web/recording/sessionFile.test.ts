import { describe, expect, it } from "vitest";
import { sessionKeyOfFile } from "./sessionFile";

describe("sessionKeyOfFile", () => {
  it.each([
    ["/data/recordings/session_1700000000123456.wav", "1700000000123456"],
    ["session_1700000000.wav", "1700000000"],
    ["C:\\data\\session_17000000001234567.wav", "17000000001234567"],
    ["/tmp/session_12345678901.wav", "12345678901"],
  ])("reads %s", (path, key) => {
    expect(sessionKeyOfFile(path)).toBe(key);
  });

  it.each([
    "/data/session_170000000.wav",
    "/data/session_170000000012345678.wav",
    "/data/xsession_1700000000123456.wav",
    "/data/my-session_1700000000123456.wav",
    "/data/session_1700000000123456.wav.bak",
    "/data/session_17000000001234a6.wav",
    "/data/session_1700000000123456.WAV",
    "",
  ])("refuses %s", (path) => {
    expect(sessionKeyOfFile(path)).toBeNull();
  });

  it("refuses what is not a text", () => {
    expect(sessionKeyOfFile(null)).toBeNull();
    expect(sessionKeyOfFile(undefined)).toBeNull();
  });
});
