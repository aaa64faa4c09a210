import { describe, expect, it } from "vitest";

import { MAX_UPLOAD_BYTES, refusedSizeFromReadError, tooLargeMessage, tooLongMessage } from "./uploadLimits";

const MIB = 1_048_576;

describe("upload limits", () => {
  it("is 31 MiB", () => {
    expect(MAX_UPLOAD_BYTES).toBe(32_505_856);
  });

  it.each([
    [0, null],
    [MAX_UPLOAD_BYTES, null],
    [MAX_UPLOAD_BYTES + 1, "För stort: Filen är 32 MB. Molnet tar emot högst 31 MB per fil."],
    [40.5 * MIB, "För stort: Filen är 41 MB. Molnet tar emot högst 31 MB per fil."],
    [40 * MIB, "För stort: Filen är 40 MB. Molnet tar emot högst 31 MB per fil."],
  ])("tooLargeMessage(%d)", (size, text) => {
    expect(tooLargeMessage(size)).toBe(text);
  });

  it.each([
    [25 * 60 + 30, 25, "För långt: Mötet är 26 minuter. Molnet tar emot högst 25 minuter per möte."],
    [26 * 60, 25, "För långt: Mötet är 26 minuter. Molnet tar emot högst 25 minuter per möte."],
    [600 * 60 + 1, 600, "För långt: Mötet är 601 minuter. Molnet tar emot högst 600 minuter per möte."],
  ])("tooLongMessage(%d, %d)", (seconds, limit, text) => {
    expect(tooLongMessage(seconds, limit)).toBe(text);
  });

  it.each([
    [new Error("TOO_LARGE: 42467328 byte, högst 32505856 byte"), 42_467_328],
    ["TOO_LARGE:7", 7],
    [new Error("Åtkomst nekad: sökvägen ligger utanför appens datakatalog."), null],
    [new Error("fel: TOO_LARGE: 5"), null],
    [undefined, null],
  ])("the size a refused read names: %s", (error, size) => {
    expect(refusedSizeFromReadError(error)).toBe(size);
  });
});
