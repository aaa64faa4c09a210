import { describe, expect, it } from "vitest";

import { buildMcpSession, mcpEnabledForUser, normaliseApiBase, type McpSessionInput } from "./mcpSession";

describe("normaliseApiBase", () => {
  it.each([
    ["  https://moln.example.se//  ", "https://moln.example.se/api/v1"],
    ["https://moln.example.se/api/v1/", "https://moln.example.se/api/v1"],
    ["https://moln.example.se/api/v1", "https://moln.example.se/api/v1"],
    ["\thttp://127.0.0.1:8080\n", "http://127.0.0.1:8080/api/v1"],
    ["https://moln.example.se/api/v1///", "https://moln.example.se/api/v1"],
  ])("%j gives %j", (address, base) => {
    expect(normaliseApiBase(address)).toBe(base);
  });
});

const input: McpSessionInput = {
  accessOn: true,
  signedIn: true,
  userId: "u1",
  token: "tok",
  expiresAt: 2_000_000_000.9,
  backendUrl: " https://moln.example.se// ",
  analyticsKey: "phc_key",
  analyticsHost: "https://eu.example.com",
  appVersion: "0.12.6",
  now: 1_900_000_000,
};

describe("buildMcpSession", () => {
  it("gives every key in its order, with the expiry rounded down", () => {
    const session = buildMcpSession(input);
    expect(JSON.stringify(session)).toBe(
      '{"user_id":"u1","token":"tok","plan":"pro","exp":2000000000,"api_base":"https://moln.example.se/api/v1",' +
        '"posthog_key":"phc_key","posthog_host":"https://eu.example.com","app_version":"0.12.6"}',
    );
  });

  it("leaves out an empty analytics key, host and version", () => {
    expect(buildMcpSession({ ...input, analyticsKey: "", analyticsHost: null, appVersion: "" })).toEqual({
      user_id: "u1",
      token: "tok",
      plan: "pro",
      exp: 2_000_000_000,
      api_base: "https://moln.example.se/api/v1",
    });
  });

  it.each<[string, Partial<McpSessionInput>]>([
    ["access off", { accessOn: false }],
    ["signed out", { signedIn: false }],
    ["no user id", { userId: null }],
    ["an empty user id", { userId: "" }],
    ["no token", { token: undefined }],
    ["no expiry", { expiresAt: null }],
    ["an expiry that is no number", { expiresAt: Number.NaN }],
    ["expired", { now: 2_000_000_001 }],
    ["expiring this second", { expiresAt: 1_900_000_000 }],
  ])("nothing when %s", (_what, change) => {
    expect(buildMcpSession({ ...input, ...change })).toBeNull();
  });
});

describe("mcpEnabledForUser", () => {
  it.each([
    ["u1", "u1", true],
    ["u1", "u2", false],
    [null, "u1", false],
    ["", "", false],
    ["u1", null, false],
  ])("setting %j, user %j: %j", (setting, user, on) => {
    expect(mcpEnabledForUser(setting, user)).toBe(on);
  });
});
