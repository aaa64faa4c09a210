import { describe, expect, it } from "vitest";
import type { AnalysisRecord } from "../../stores/types";
import { shownMinutes } from "./shownMinutes";

describe("shownMinutes", () => {
  it.each([
    ["none", null, null],
    ["not an object", "text", null],
    ["a list", ["a"], null],
    [
      "well formed",
      { summary: "S", decisions: ["d"], actions: ["a"], template_used: "general" },
      { summary: "S", decisions: ["d"], actions: ["a"] },
    ],
    [
      "malformed fields read leniently",
      { summary: 5, decisions: "inte en lista", actions: [1, null, "b"] },
      { summary: "", decisions: [], actions: ["1", "b"] },
    ],
  ])("%s", (_name, value, expected) => {
    expect(shownMinutes(value as unknown as AnalysisRecord)).toEqual(expected);
  });
});
