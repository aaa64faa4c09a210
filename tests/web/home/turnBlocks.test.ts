// A long meeting's turns are drawn in blocks that the browser may skip off screen; the spacing
// the reader sees is the same across a block's edge as inside it, and under the participants row.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { RecordingApp } from "../browser/recordingApp.ts";
import { libraryRow, openRow, segment, startHome } from "./homeApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

// Turns alternate speakers two seconds apart (a short pause), with a long pause before the
// turns listed, some of them first in a block of fifty.
const longPauseBefore = new Set([5, 50, 77, 100]);
function meeting(count: number) {
  let start = 0;
  return Array.from({ length: count }, (_, i) => {
    start += longPauseBefore.has(i) ? 6 : 2;
    return segment(i + 1, 1, start, `Tur ${i + 1}.`, i % 2 ? "DU" : "MÖTET");
  });
}

// From each turn to the next around one turn: the space between them, and the gap they carry.
function spacingAround(page: Page, index: number) {
  return page.evaluate((at) => {
    const turns = [
      ...document.querySelectorAll<HTMLElement>(
        "[data-testid=transcript-turn]",
      ),
    ];
    turns[at]!.scrollIntoView({ block: "center" });
    return turns.slice(at - 3, at + 4).map((turn) => {
      const previous =
        turn.previousElementSibling ??
        turn.parentElement!.previousElementSibling!.lastElementChild!;
      return {
        gap: turn.dataset.gap,
        space: Math.round(
          turn.getBoundingClientRect().top -
            previous.getBoundingClientRect().bottom,
        ),
      };
    });
  }, index);
}

const spaceOf: Record<string, number> = { large: 20, small: 6 };

describe("the turns of a long meeting", () => {
  it("are spaced by their pauses alone, across a block's edge as inside a block", async () => {
    app = await startHome({
      library: { recordings: [libraryRow(1)], segments: { 1: meeting(130) } },
    });
    const { page } = app;
    await openRow(page, 1);
    await expect
      .poll(() => page.getByTestId("transcript-turn").count())
      .toBe(130);
    for (const index of [5, 50, 77, 100]) {
      await expect
        .poll(async () =>
          (await spacingAround(page, index)).filter(
            ({ gap, space }) => spaceOf[gap!] !== space,
          ),
        )
        .toEqual([]);
    }
    // The first turn sits the participants row's own margin below it, as it did before blocks.
    const underRow = await page.evaluate(() => {
      const row = document.querySelector("[data-testid=participants-row]")!;
      const first = document.querySelector("[data-testid=transcript-turn]")!;
      first.scrollIntoView({ block: "center" });
      return Math.round(
        first.getBoundingClientRect().top - row.getBoundingClientRect().bottom,
      );
    });
    expect(underRow).toBe(16);
  });
});
