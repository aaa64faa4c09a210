import type { TranscriptSegment } from "../../transcript/transcriptText";

// The segments' own texts inside each shown turn or paragraph, so that each piece can be
// marked on screen. A turn's text is its pieces joined by one blank; pieces are taken in order
// until they make up the turn. Should they ever not add up, the turn is one piece.
export function piecesOf(blocks: readonly string[], segments: readonly TranscriptSegment[]): string[][] {
  const texts = segments
    .map((segment) => segment.text ?? "")
    .filter((text) => !text.includes("<|nospeech|>"))
    .map((text) => text.trim())
    .filter((text) => text !== "");
  const result: string[][] = [];
  let next = 0;
  for (const block of blocks) {
    const pieces: string[] = [];
    let joined = "";
    while (next < texts.length && joined.length < block.length) {
      const piece = texts[next]!;
      const candidate = joined === "" ? piece : `${joined} ${piece}`;
      if (!block.startsWith(candidate)) break;
      pieces.push(piece);
      joined = candidate;
      next++;
    }
    if (joined === block) {
      result.push(pieces);
    } else {
      next -= pieces.length;
      result.push([block]);
    }
  }
  return result;
}
