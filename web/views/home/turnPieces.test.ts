import { describe, expect, it } from "vitest";
import { piecesOf } from "./turnPieces";

const seg = (text: string) => ({ start_time: 0, end_time: 0, text, speaker: "DU" });

describe("piecesOf", () => {
  it.each([
    ["one piece per turn", ["a", "b"], ["a", "b"], [["a"], ["b"]]],
    ["pieces joined into a turn", ["hej alla välkomna"], ["hej alla", " välkomna "], [["hej alla", "välkomna"]]],
    ["blank and no-speech left out", ["a b"], ["a", "  ", "<|nospeech|>", "b"], [["a", "b"]]],
    ["repeated texts", ["a a", "a"], ["a", "a", "a"], [["a", "a"], ["a"]]],
    ["pieces that do not add up", ["x y"], ["x", "z"], [["x y"]]],
  ])("%s", (_name, blocks, texts, pieces) => {
    expect(piecesOf(blocks, texts.map(seg))).toEqual(pieces);
  });
});
