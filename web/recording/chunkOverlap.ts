// Neighbouring chunks of one channel may share up to 1.5 s of audio, so the start of a text can
// repeat the end of the one before. These remove the repeated words.

const MAX_OVERLAP_WORDS = 6;

const words = (text: string) =>
  text
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "");
const normalise = (word: string) => word.toLowerCase().replace(/[.,!?;:]/g, "");

// next without the words at its start that repeat the end of previous; a single repeated word
// is never removed.
export function trimChunkOverlap(previous: string, next: string): string {
  const before = words(previous);
  const after = words(next);
  if (before.length === 0 || after.length === 0) return next;
  const tail = before.map(normalise);
  const head = after.map(normalise);
  for (let k = Math.min(MAX_OVERLAP_WORDS, before.length, after.length); k >= 2; k--) {
    if (tail.slice(-k).join(" ") === head.slice(0, k).join(" ")) return after.slice(k).join(" ");
  }
  return next;
}
