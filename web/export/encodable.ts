// Folds text to the characters that the PDF standard fonts can draw (their WinAnsi set).
const invisible = new Set([0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0x2060, 0xfeff]);

function isCombiningMark(codePoint: number): boolean {
  return codePoint >= 0x300 && codePoint <= 0x36f;
}

export function encodable(text: string, codePoints: ReadonlySet<number>): string {
  let out = "";
  for (const char of text.normalize("NFC")) {
    const codePoint = char.codePointAt(0)!;
    if (codePoints.has(codePoint)) {
      out += char;
    } else if (codePoint === 0x09) {
      out += " ";
    } else if (!invisible.has(codePoint)) {
      let folded = "";
      for (const part of char.normalize("NFKD")) {
        const partPoint = part.codePointAt(0)!;
        if (!isCombiningMark(partPoint)) folded += part;
      }
      const fits = folded !== "" && [...folded].every((part) => codePoints.has(part.codePointAt(0)!));
      out += fits ? folded : "?";
    }
  }
  return out;
}
