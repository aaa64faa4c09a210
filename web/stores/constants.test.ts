import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { appVersion } from "./constants";

describe("app version", () => {
  it("is the version of the file VERSION, without its line end", () => {
    const file = readFileSync(new URL("../../VERSION", import.meta.url), "utf8");
    expect(appVersion).toBe(file.trim());
    expect(appVersion).toMatch(/^\d+\.\d+\.\d+$/);
  });
});
