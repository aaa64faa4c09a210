// Line wrapping and the page writer of exported PDFs: A4 pages, fixed margins, text that flows
// from page to page line by line.
import { type PDFDocument, type PDFFont, PDFName, PDFPageLeaf, type PDFRef, type RGB } from "pdf-lib";
import { encodable } from "./encodable";
import { createDeflater } from "./pageDeflate";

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
// Each standard font's advances and codes are read once per font name (they are the same in every
// document) into tables by UTF-16 unit: a long export measures and encodes millions of characters.
interface FontTables {
  advances: Float64Array;
  literals: (string | undefined)[];
}

const fontTables = new Map<string, FontTables>();

function tablesOf(font: PDFFont): FontTables {
  let tables = fontTables.get(font.name);
  if (!tables) {
    tables = { advances: new Float64Array(0x10000).fill(Number.NaN), literals: [] };
    fontTables.set(font.name, tables);
  }
  return tables;
}

function isSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdfff;
}

export function widthOfText(font: PDFFont, text: string, size: number): number {
  const { advances } = tablesOf(font);
  let width = 0;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    if (isSurrogate(unit)) {
      const char = String.fromCodePoint(text.codePointAt(index)!);
      width += font.widthOfTextAtSize(char, 1);
      index += char.length - 1;
      continue;
    }
    let advance = advances[unit]!;
    if (Number.isNaN(advance)) {
      advance = font.widthOfTextAtSize(text[index]!, 1);
      advances[unit] = advance;
    }
    width += advance;
  }
  return width * size;
}

// White space as the wrapping counts it (the characters of \s that can stand in folded text).
function isSpace(unit: number): boolean {
  if (unit > 0x20 && unit < 0xa0) return false;
  return (
    unit === 0x20 ||
    (unit >= 0x09 && unit <= 0x0d) ||
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000 ||
    unit === 0xfeff
  );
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
    const blank = measure(" ");
    const { advances } = tablesOf(font);
    const parts = run.text.split(/\r\n|\n|\r/);
    parts.forEach((raw, index) => {
      if (index > 0) newLine();
      // Words and the white space between them, scanned in place: a long export wraps millions.
      const text = encodable(raw, fonts.codePoints);
      let at = 0;
      while (at < text.length) {
        if (isSpace(text.charCodeAt(at))) {
          while (at < text.length && isSpace(text.charCodeAt(at))) at += 1;
          if (line.length > 0) add(" ", run.bold, blank);
          continue;
        }
        // The word's width as `widthOfText` gives it, summed as it is scanned (folded text
        // holds no surrogates).
        const start = at;
        let advance = 0;
        for (; at < text.length; at += 1) {
          const unit = text.charCodeAt(at);
          if (isSpace(unit)) break;
          let unitAdvance = advances[unit]!;
          if (Number.isNaN(unitAdvance)) unitAdvance = widthOfText(font, text[at]!, 1);
          advance += unitAdvance;
        }
        const word = text.slice(start, at);
        const width = advance * size;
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

// Resource names of the two fonts in every page's content.
const fontKeys = { regular: "Helvetica", bold: "Helvetica-Bold" } as const;

// Numbers in content operators: a thousandth of a point is far below what a viewer can show.
// Written from the integer of thousandths, which is much quicker than formatting a fraction.
function pdfNumber(value: number): string {
  const thousandths = Math.round(value * 1000);
  const sign = thousandths < 0 ? "-" : "";
  const whole = Math.abs(thousandths);
  const fraction = whole % 1000;
  if (fraction === 0) return `${sign}${(whole - fraction) / 1000}`;
  return `${sign}${(whole - fraction) / 1000}.${String(fraction).padStart(3, "0").replace(/0+$/, "")}`;
}

// A text as a PDF literal string in the font's own one-byte codes (the standard fonts' WinAnsi
// encoding), kept to ASCII with octal escapes. Printable ASCII is its own code; only the other
// characters are looked up. The text holds only characters the font encodes.
const needsEscape = /[^\x20-\x27\x2a-\x5b\x5d-\x7e]/g;

function literalOf(font: PDFFont, text: string): string {
  const { literals } = tablesOf(font);
  const escaped = text.replace(needsEscape, (char) => {
    const unit = char.charCodeAt(0);
    let piece = literals[unit];
    if (piece === undefined) {
      piece = "";
      for (const code of font.encodeText(char).asBytes()) {
        if (code === 0x28 || code === 0x29 || code === 0x5c) piece += `\\${String.fromCharCode(code)}`;
        else if (code < 0x20 || code > 0x7e) piece += `\\${code.toString(8).padStart(3, "0")}`;
        else piece += String.fromCharCode(code);
      }
      literals[unit] = piece;
    }
    return piece;
  });
  return `(${escaped})`;
}

// Writes the pages of one document. Each page's content is written as operator text and goes
// into the document as one compressed stream when the page is full; the pages share one
// resource dictionary with the two fonts, and each is appended to the page tree directly. The
// library's own drawing makes an object per operator and an operand, and its page insertion
// walks the whole page tree: both cost more than the drawing itself in a document of
// thousands of pages. `finish` writes the last page.
export class PageWriter {
  private readonly resources: PDFRef;
  private readonly pagesRef: PDFRef;
  private readonly deflate = createDeflater();
  private content: string[] = [];
  private y = 0;
  private hasContent = false;
  // The fill colour operator in force on this page.
  private color = "";

  constructor(
    private readonly doc: PDFDocument,
    private readonly fonts: PdfFonts,
  ) {
    const { context } = doc;
    this.resources = context.register(
      context.obj({ Font: { [fontKeys.regular]: fonts.regular.ref, [fontKeys.bold]: fonts.bold.ref } }),
    );
    this.pagesRef = doc.catalog.get(PDFName.of("Pages")) as PDFRef;
    this.startPage();
  }

  private startPage(): void {
    this.content = [];
    this.y = pageSize[1] - margin;
    this.hasContent = false;
    this.color = "";
  }

  private writePage(): void {
    const { context } = this.doc;
    const bytes = this.deflate(new TextEncoder().encode(this.content.join("")));
    const contents = context.register(context.stream(bytes, { Filter: "FlateDecode" }));
    const page = PDFPageLeaf.withContextAndParent(context, this.pagesRef);
    page.set(PDFName.of("MediaBox"), context.obj([0, 0, ...pageSize]));
    page.set(PDFName.of("Resources"), this.resources);
    page.set(PDFName.of("Contents"), contents);
    this.doc.catalog.Pages().pushLeafNode(context.register(page));
  }

  private newPage(): void {
    this.writePage();
    this.startPage();
  }

  finish(): void {
    this.writePage();
    this.startPage();
  }

  breakPageIfUsed(): void {
    if (this.hasContent) this.newPage();
  }

  space(points: number): void {
    if (this.hasContent) this.y -= points;
  }

  // Starts a new page when what must stay together (a heading with the first lines below it,
  // `height` points from the space before it) would not fit on the rest of this one.
  keepTogether(height: number): void {
    if (this.hasContent && this.y - height < margin) this.newPage();
  }

  lineCount(runs: readonly TextRun[], style: ParagraphStyle): number {
    return wrapRuns(runs, style.size, textWidth - (style.indent ?? 0), this.fonts).length;
  }

  // A paragraph is one text object per page it reaches: its first line placed, the marker
  // before it, each next line one leading lower at the same left edge, and the pieces of a line,
  // merged by font, each drawn where the one before ends (a viewer advances by the widths that
  // the wrapping measured, since a plain string is drawn without kerning).
  paragraph(runs: readonly TextRun[], style: ParagraphStyle): void {
    const indent = style.indent ?? 0;
    const advance = style.size * lineFactor;
    const x = margin + indent;
    const lines = wrapRuns(runs, style.size, textWidth - indent, this.fonts);
    let text = "";
    let font: PDFFont | null = null;
    const switchFont = (next: PDFFont) => {
      if (next !== font) text += `/${next === this.fonts.bold ? fontKeys.bold : fontKeys.regular} ${style.size} Tf\n`;
      font = next;
    };
    const close = () => {
      if (text !== "") this.content.push(`${text}ET\n`);
      text = "";
      font = null;
    };
    lines.forEach((line, index) => {
      if (this.y - advance < margin) {
        close();
        this.newPage();
      }
      const baseline = this.y - style.size;
      const groups = mergeByFont(line);
      const marker = index === 0 ? style.marker : undefined;
      if (text === "" && (groups.length > 0 || marker)) {
        this.useColor(style.color);
        text = `BT\n${pdfNumber(advance)} TL\n`;
        if (marker) {
          const markerX = x - markerGap;
          switchFont(this.fonts.regular);
          text += `${pdfNumber(markerX)} ${pdfNumber(baseline)} Td\n${literalOf(this.fonts.regular, marker)} Tj\n`;
          text += `${pdfNumber(x - markerX)} 0 Td\n`;
        } else {
          text += `${pdfNumber(x)} ${pdfNumber(baseline)} Td\n`;
        }
      } else if (text !== "") {
        text += "T*\n";
      }
      for (const group of groups) {
        const groupFont = group.bold ? this.fonts.bold : this.fonts.regular;
        switchFont(groupFont);
        text += `${literalOf(groupFont, group.text)} Tj\n`;
      }
      this.y -= advance;
      this.hasContent = true;
    });
    close();
  }

  private useColor({ red, green, blue }: RGB): void {
    const color = `${red} ${green} ${blue} rg\n`;
    if (color === this.color) return;
    this.content.push(color);
    this.color = color;
  }
}

function mergeByFont(line: Line): TextRun[] {
  const groups: TextRun[] = [];
  for (const piece of line) {
    if (piece.text === "") continue;
    const last = groups[groups.length - 1];
    if (last && last.bold === piece.bold) last.text += piece.text;
    else groups.push({ text: piece.text, bold: piece.bold });
  }
  return groups;
}
