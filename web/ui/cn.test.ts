import { describe, expect, it } from "vitest";
import { cn } from "./cn";

describe("cn", () => {
  it("lets a later utility win over an earlier conflicting one", () => {
    const hidden = false;
    expect(cn("px-2 py-1", hidden && "hidden", "px-4")).toBe("py-1 px-4");
    expect(cn("bg-paper", { "bg-brand": true })).toBe("bg-brand");
  });
});
