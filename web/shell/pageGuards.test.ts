import { describe, expect, it } from "vitest";
import { isReloadKey } from "./pageGuards";

describe("reload keys", () => {
  it.each([
    [{ key: "F5", ctrlKey: false, metaKey: false }, true],
    [{ key: "r", ctrlKey: true, metaKey: false }, true],
    [{ key: "R", ctrlKey: true, metaKey: false }, true],
    [{ key: "r", ctrlKey: false, metaKey: true }, true],
    [{ key: "r", ctrlKey: false, metaKey: false }, false],
    [{ key: "t", ctrlKey: true, metaKey: false }, false],
  ])("%j blocked: %s", (event, blocked) => {
    expect(isReloadKey(event)).toBe(blocked);
  });
});
