// Line wrapping and the page writer of exported PDFs: A4 pages, fixed margins, text that flows
// from page to page line by line.
import {
  beginText,
  endText,
  moveText,
  type PDFDocument,
  type PDFFont,
  type PDFName,
  type PDFPage,
  type RGB,
  setFillingRgbColor,
  setFontAndSize,
  showText,
} from "pdf-lib";
import { encodable } from "./encodable";

export const pageSize: [number, number] = [595.28, 841.89];
export const margin = 64;
export const textWidth = pageSize[0] - 2 * margin;
export const lineFactor = 1.35;
export const markerGap = 12;

export interface PdfFonts {
  regular: PDFFont;
  bold: PDFFont;
  codePoints: ReadonlySet<number>;
}

export interface TextRun {
  text: string;
  bold: boolean;
}

interface Piece extends TextRun {
  width: number;
}

type Line = Piece[];

// A text drawing is one plain string, which a viewer draws without kerning; so text is measured
// without kerning too, as the sum of its characters' advances, or lines would end past the margin.
const advances = new WeakMap<PDFFont, Map<string, number>>();

export function widthOfText(font: PDFFont, text: string, size: number): number {
  let table = advances.get(font);
  if (!table) {
    table = new Map();
    advances.set(font, table);
  }
  let width = 0;
  for (const char of text) {
    let advance = table.get(char);
    if (advance === undefined) {
      advance = font.widthOfTextAtSize(char, 1);
      table.set(char, advance);
    }
    width += advance;
  }
  return width * size;
}

export function wrapRuns(runs: readonly TextRun[], size: number, maxWidth: number, fonts: PdfFonts): Line[] {
  const lines: Line[] = [[]];
  let line: Line = lines[0]!;
  let used = 0;
  const newLine = () => {
    line = [];
    lines.push(line);
    used = 0;
  };
  const add = (text: string, bold: boolean, width: number) => {
    line.push({ text, bold, width });
    used += width;
  };

  for (const run of runs) {
    const font = run.bold ? fonts.bold : fonts.regular;
    const measure = (text: string) => widthOfText(font, text, size);
    const parts = run.text.split(/\r\n|\n|\r/);
    parts.forEach((raw, index) => {
      if (index > 0) newLine();
      const words = encodable(raw, fonts.codePoints).match(/\s+|\S+/g) ?? [];
      for (const word of words) {
        if (/^\s/.test(word)) {
          if (line.length > 0) add(" ", run.bold, measure(" "));
          continue;
        }
        const width = measure(word);
        if (used + width <= maxWidth) {
          add(word, run.bold, width);
          continue;
        }
        const last = line[line.length - 1];
        if (last && last.text === " ") {
          line.pop();
          used -= last.width;
        }
        if (line.length > 0) newLine();
        if (width <= maxWidth) {
          add(word, run.bold, width);
          continue;
        }
        let piece = "";
        let pieceWidth = 0;
        for (const char of word) {
          const charWidth = measure(char);
          if (piece !== "" && pieceWidth + charWidth > maxWidth) {
            add(piece, run.bold, pieceWidth);
            newLine();
            piece = char;
            pieceWidth = charWidth;
          } else {
            piece += char;
            pieceWidth += charWidth;
          }
        }
        if (piece !== "") add(piece, run.bold, pieceWidth);
      }
    });
  }
  return lines.filter((entry, index) => index === 0 || entry.length > 0);
}

export interface ParagraphStyle {
  size: number;
  color: RGB;
  indent?: number;
  marker?: string;
}

export class PageWriter {
  private page!: PDFPage;
  private fontKeys = new Map<PDFFont, PDFName>();
  private y = 0;
  private hasContent = false;

  constructor(
    private readonly doc: PDFDocument,
    private readonly fonts: PdfFonts,
  ) {
    this.newPage();
  }

  private newPage(): void {
    this.page = this.doc.addPage(pageSize);
    this.fontKeys = new Map([
      [this.fonts.regular, this.page.node.newFontDictionary(this.fonts.regular.name, this.fonts.regular.ref)],
      [this.fonts.bold, this.page.node.newFontDictionary(this.fonts.bold.name, this.fonts.bold.ref)],
    ]);
    this.y = pageSize[1] - margin;
    this.hasContent = false;
  }

  breakPageIfUsed(): void {
    if (this.hasContent) this.newPage();
  }

  space(points: number): void {
    if (this.hasContent) this.y -= points;
  }

  paragraph(runs: readonly TextRun[], style: ParagraphStyle): void {
    const indent = style.indent ?? 0;
    const advance = style.size * lineFactor;
    const lines = wrapRuns(runs, style.size, textWidth - indent, this.fonts);
    lines.forEach((line, index) => {
      if (this.y - advance < margin) this.newPage();
      const baseline = this.y - style.size;
      if (index === 0 && style.marker) {
        this.draw(style.marker, margin + indent - markerGap, baseline, this.fonts.regular, style);
      }
      let x = margin + indent;
      for (const group of mergeByFont(line)) {
        const font = group.bold ? this.fonts.bold : this.fonts.regular;
        this.draw(group.text, x, baseline, font, style);
        x += widthOfText(font, group.text, style.size);
      }
      this.y -= advance;
      this.hasContent = true;
    });
  }

  // One font resource per font and page: the library's own text drawing adds a resource for
  // every call, which makes long pages slow and large.
  private draw(text: string, x: number, y: number, font: PDFFont, style: ParagraphStyle): void {
    if (text === "") return;
    const { red, green, blue } = style.color;
    this.page.pushOperators(
      setFillingRgbColor(red, green, blue),
      beginText(),
      setFontAndSize(this.fontKeys.get(font)!, style.size),
      moveText(x, y),
      showText(font.encodeText(text)),
      endText(),
    );
  }
}

function mergeByFont(line: Line): TextRun[] {
  const groups: TextRun[] = [];
  for (const piece of line) {
    const last = groups[groups.length - 1];
    if (last && last.bold === piece.bold) last.text += piece.text;
    else groups.push({ text: piece.text, bold: piece.bold });
  }
  return groups;
}
