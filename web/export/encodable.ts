// Folds text to the characters that the PDF standard fonts can draw (their WinAnsi set).
const invisible = new Set([0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0x2060, 0xfeff]);

function isCombiningMark(codePoint: number): boolean {
  return codePoint >= 0x300 && codePoint <= 0x36f;
}

// The set as a table by UTF-16 unit, so that a text the font can show whole, as most are, is
// recognised in one pass and returned as it is.
const tables = new WeakMap<ReadonlySet<number>, Uint8Array>();

function tableOf(codePoints: ReadonlySet<number>): Uint8Array {
  let table = tables.get(codePoints);
  if (!table) {
    table = new Uint8Array(0x10000);
    for (const codePoint of codePoints) {
      if (codePoint < 0xd800 || (codePoint > 0xdfff && codePoint < 0x10000)) table[codePoint] = 1;
    }
    tables.set(codePoints, table);
  }
  return table;
}

// A text made only of the set's characters needs no normalising first when no member changes
// under NFC or combines with what stands before it (no marks, no Hangul jamo): so for the
// standard fonts' set, whose members are all such characters.
const composeSafe = new WeakMap<ReadonlySet<number>, boolean>();

function isComposeSafe(codePoints: ReadonlySet<number>): boolean {
  let safe = composeSafe.get(codePoints);
  if (safe === undefined) {
    safe = [...codePoints].every((codePoint) => {
      const char = String.fromCodePoint(codePoint);
      return (
        char.normalize("NFC") === char && !/[\p{M}\u1100-\u11ff\u3130-\u318f\ua960-\ua97f\ud7b0-\ud7ff]/u.test(char)
      );
    });
    composeSafe.set(codePoints, safe);
  }
  return safe;
}

function allEncodable(text: string, table: Uint8Array): boolean {
  for (let index = 0; index < text.length; index += 1) {
    if (table[text.charCodeAt(index)] !== 1) return false;
  }
  return true;
}

export function encodable(text: string, codePoints: ReadonlySet<number>): string {
  const table = tableOf(codePoints);
  if (isComposeSafe(codePoints) && allEncodable(text, table)) return text;
  const normal = text.normalize("NFC");
  if (allEncodable(normal, table)) return normal;
  let out = "";
  for (const char of normal) {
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
