import { PDFDocument, StandardFonts } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { textWidth, wrapRuns, type PdfFonts, type TextRun } from "./pdfLayout";

const doc = await PDFDocument.create();
const regular = await doc.embedFont(StandardFonts.Helvetica);
const bold = await doc.embedFont(StandardFonts.HelveticaBold);
const fonts: PdfFonts = { regular, bold, codePoints: new Set(regular.getCharacterSet()) };

const lineTexts = (runs: TextRun[], max = textWidth) =>
  wrapRuns(runs, 11, max, fonts).map((line) => line.map((piece) => piece.text).join(""));
const plain = (text: string): TextRun[] => [{ text, bold: false }];

describe("wrapRuns", () => {
  it.each<[string, TextRun[], number, string[]]>([
    ["empty text keeps one line", plain(""), textWidth, [""]],
    ["blank lines between parts are dropped", plain("a\r\n\nb\rc"), textWidth, ["a", "b", "c"]],
    ["white space counts as one blank, never at a line start", plain("  a \t  b"), textWidth, ["a b"]],
    ["a single character wider than the line stands alone", plain("WWW"), 5, ["W", "W", "W"]],
    [
      "a word that does not fit goes to the next line without the blank",
      plain("aaaa bbbb"),
      regular.widthOfTextAtSize("aaaa bb", 11),
      ["aaaa", "bbbb"],
    ],
  ])("%s", (_name, runs, max, expected) => {
    expect(lineTexts(runs, max)).toEqual(expected);
  });

  it("breaks a word wider than the line by characters, leaving no empty line", () => {
    const address = `https://example.com/${"x".repeat(200)}`;
    const lines = wrapRuns(plain(`Se ${address} nu`), 11, textWidth, fonts);
    const texts = lines.map((line) => line.map((piece) => piece.text).join(""));
    expect(texts[0]).toBe("Se");
    expect(texts.slice(1).join("")).toBe(`${address} nu`);
    expect(texts.every((text) => text !== "")).toBe(true);
    for (const line of lines) {
      expect(line.reduce((sum, piece) => sum + piece.width, 0)).toBeLessThanOrEqual(textWidth);
    }
    // Each broken piece is as long as fits: one more character would pass the width.
    const firstPiece = texts[1]!;
    expect(regular.widthOfTextAtSize(firstPiece + "x", 11)).toBeGreaterThan(textWidth);
  });

  it("keeps a bold label and the regular text apart, folding what the font lacks", () => {
    const [line] = wrapRuns(
      [
        { text: "Anna: ", bold: true },
        { text: "ł\u200bó 🎉", bold: false },
      ],
      11,
      textWidth,
      fonts,
    );
    expect(line!.map(({ text, bold }) => [text, bold])).toEqual([
      ["Anna:", true],
      [" ", true],
      ["?ó", false],
      [" ", false],
      ["?", false],
    ]);
  });
});
