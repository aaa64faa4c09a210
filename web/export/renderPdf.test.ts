// The PDF as a viewer draws it: each text drawing is placed where the renderer put it and is as
// wide as the standard font's advances of its characters (a plain string carries no kerning).
import { Encodings, Font, FontNames } from "@pdf-lib/standard-fonts";
import { PDFArray, PDFDocument, PDFRawStream, decodePDFRawStream } from "pdf-lib";
import { describe, expect, it } from "vitest";
import type { ExportBlock } from "./exportTypes";
import { renderPdf } from "./renderPdf";

const rightMargin = 595.28 - 64;

const glyphNames = new Map<number, string>();
for (const codePoint of Encodings.WinAnsi.supportedCodePoints) {
  const { code, name } = Encodings.WinAnsi.encodeUnicodeCodePoint(codePoint);
  glyphNames.set(code, name);
}
const metrics = { regular: Font.load(FontNames.Helvetica), bold: Font.load(FontNames.HelveticaBold) };

interface Drawing {
  page: number;
  x: number;
  y: number;
  right: number;
  text: string;
}

// The operators of a content stream, read as a viewer reads them: text state (font, leading),
// the line start moved by Td and T*, and each string drawn where the last one ended.
function literalBytes(literal: string): number[] {
  const codes: number[] = [];
  for (let at = 0; at < literal.length; at += 1) {
    const char = literal[at]!;
    if (char !== "\\") {
      codes.push(char.charCodeAt(0));
      continue;
    }
    const octal = /^[0-7]{1,3}/.exec(literal.slice(at + 1))?.[0];
    if (octal) {
      codes.push(parseInt(octal, 8));
      at += octal.length;
    } else {
      codes.push(literal.charCodeAt(at + 1));
      at += 1;
    }
  }
  return codes;
}

async function drawings(bytes: Uint8Array): Promise<Drawing[]> {
  const doc = await PDFDocument.load(bytes);
  const out: Drawing[] = [];
  doc.getPages().forEach((page, index) => {
    const contents = page.node.Contents();
    const streams =
      contents instanceof PDFArray ? contents.asArray().map((ref) => doc.context.lookup(ref)) : [contents];
    let operators = "";
    for (const stream of streams) {
      if (stream instanceof PDFRawStream)
        operators += new TextDecoder("latin1").decode(decodePDFRawStream(stream).decode());
    }
    let font = metrics.regular;
    let size = 0;
    let leading = 0;
    let lineX = 0;
    let lineY = 0;
    let x = 0;
    const ops = /\/(\S+) ([\d.]+) Tf|([\d.]+) TL|(-?[\d.]+) (-?[\d.]+) Td|(T\*)|(BT)|\(((?:\\.|[^\\)])*)\) Tj/g;
    for (const match of operators.matchAll(ops)) {
      if (match[1] !== undefined) {
        font = match[1].startsWith("Helvetica-Bold") ? metrics.bold : metrics.regular;
        size = Number(match[2]);
      } else if (match[3] !== undefined) {
        leading = Number(match[3]);
      } else if (match[4] !== undefined) {
        lineX += Number(match[4]);
        lineY += Number(match[5]);
        x = lineX;
      } else if (match[6] !== undefined) {
        lineY -= leading;
        x = lineX;
      } else if (match[7] !== undefined) {
        lineX = 0;
        lineY = 0;
        x = 0;
      } else {
        const codes = literalBytes(match[8]!);
        const names = codes.map((code) => glyphNames.get(code) ?? ".notdef");
        const width = names.reduce((sum, name) => sum + ((font.getWidthOfGlyph(name) as number | undefined) ?? 0), 0);
        const right = x + (width * size) / 1000;
        out.push({ page: index + 1, x, y: lineY, right, text: String.fromCharCode(...codes) });
        x = right;
      }
    }
  });
  return out;
}

// Words whose letter pairs Helvetica kerns tightly ("Ty", "AV", "r.", "y,"), so that a measure
// with kerning and a drawing without it come apart.
const vocabulary =
  "Tyvärr AVTAL Vår Vi Tv Yta LT PA Ta To We Wy y. y, r. r, v. w. av Ty. AV. Växjö Avtalet Tydligt Paret " +
  "vi behöver se över budgeten för nästa kvartal och planera personalen så att projektet håller tidplanen";
const words = vocabulary.split(" ");
const speakers = ["Du", "Mötet", "Anna Åberg", "Örjan Ek"];

// About three hours: 2,000 turns of four speakers.
function longMeeting(): ExportBlock[] {
  let state = 7;
  const random = () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const turns: ExportBlock[] = Array.from({ length: 2000 }, (_, index) => ({
    kind: "turn",
    label: speakers[index % 4]!,
    text: Array.from({ length: 5 + Math.floor(random() * 60) }, () => words[Math.floor(random() * words.length)]).join(
      " ",
    ),
  }));
  return [
    { kind: "title", text: "Möte 3 mars 2025, 09:00" },
    { kind: "heading", level: 1, text: "Transkription" },
    ...turns,
  ];
}

describe("renderPdf", () => {
  it("ends no line of a three-hour meeting past the right margin", async () => {
    const drawn = await drawings(await renderPdf(longMeeting()));
    expect(drawn.length).toBeGreaterThan(2000);
    const past = drawn.filter((d) => d.right > rightMargin + 0.001);
    expect(past.map((d) => `page ${d.page}: ${d.text.slice(-20)} ends at ${d.right.toFixed(2)}`)).toEqual([]);
    // Lines are filled: many of them come close to the margin.
    expect(drawn.filter((d) => d.right > rightMargin - 15).length).toBeGreaterThan(1000);
  });

  it("places a bold label and its text side by side, the text where the label ends", async () => {
    const drawn = await drawings(await renderPdf([{ kind: "turn", label: "AVTAL Ty", text: "Vy. To Wy" }]));
    expect(drawn.map((d) => d.text)).toEqual(["AVTAL Ty: ", "Vy. To Wy"]);
    expect(drawn[1]!.x).toBeCloseTo(drawn[0]!.right, 6);
  });

  it("writes a question mark for each control character", async () => {
    const blocks: ExportBlock[] = [
      { kind: "title", text: "Möte\u0007 1" },
      { kind: "turn", label: "Bo\u0000", text: "a\u0001b\u001fc\u007fd\u0085e\tf\u200bg" },
    ];
    const bytes = await renderPdf(blocks);
    expect((await drawings(bytes)).map((d) => d.text)).toEqual(["Möte? 1", "Bo?: ", "a?b?c?d?e fg"]);
    expect((await PDFDocument.load(bytes, { updateMetadata: false })).getTitle()).toBe("Möte? 1");
  });
});
