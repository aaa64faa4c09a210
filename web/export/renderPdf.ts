// PDF of an export on the standard fonts Helvetica and Helvetica-Bold, with document
// information, the catalog language and, for AI-made minutes, the AI marking in the metadata.
import { PDFDocument, PDFName, StandardFonts, rgb } from "pdf-lib";
import { aiDigitalSourceType, aiGeneratedKeyword, aiNoticeText, aiXmpPacket } from "./aiMarking";
import { encodable } from "./encodable";
import type { DocumentBuilder, ExportBlock } from "./exportTypes";
import { lineFactor, PageWriter, type ParagraphStyle, type PdfFonts, type TextRun } from "./pdfLayout";

export { encodable } from "./encodable";

const headingColor = rgb(15 / 255, 71 / 255, 97 / 255);
const textColor = rgb(0, 0, 0);
const bodySize = 11;

// A heading stays on the page of at least this many of the lines below it.
const linesKeptWithHeading = 2;

// How one block is drawn: the space before it, its runs in their style, the space after it.
interface Drawing {
  before: number;
  runs: TextRun[];
  style: ParagraphStyle;
  after: number;
}

// Text goes in as it is: the line wrapping folds it to what the fonts can show, and a control
// character becomes "?" there like any other character they lack.
function runs(text: string, bold = false): TextRun[] {
  return [{ text, bold }];
}

function drawingOf(block: ExportBlock): Drawing | null {
  switch (block.kind) {
    case "title":
      return { before: 0, runs: runs(block.text, true), style: { size: 20, color: headingColor }, after: 6 };
    case "heading":
      return block.level === 1
        ? { before: 12, runs: runs(block.text, true), style: { size: 16, color: headingColor }, after: 6 }
        : { before: 6, runs: runs(block.text, true), style: { size: bodySize, color: textColor }, after: 2 };
    case "paragraph":
      return { before: 0, runs: runs(block.text), style: { size: bodySize, color: textColor }, after: 8 };
    case "bullet":
      return {
        before: 0,
        runs: runs(block.text),
        style: { size: bodySize, color: textColor, indent: 18, marker: "\u2022" },
        after: 2,
      };
    case "turn": {
      const text = runs(block.text);
      return {
        before: 0,
        runs: block.label ? [...runs(`${block.label}: `, true), ...text] : text,
        style: { size: bodySize, color: textColor },
        after: 8,
      };
    }
    case "ai-notice":
      return null;
  }
}

// The height from the space before the heading at `index` down to the foot of the first lines
// below it: the headings that follow it directly and then `linesKeptWithHeading` lines of text.
function headingKeepHeight(
  drawings: readonly (Drawing | null)[],
  blocks: readonly ExportBlock[],
  index: number,
  writer: PageWriter,
): number {
  let height = 0;
  let lines = 0;
  for (let at = index; at < drawings.length && lines < linesKeptWithHeading; at += 1) {
    const drawing = drawings[at];
    if (!drawing) continue;
    const count = writer.lineCount(drawing.runs, drawing.style);
    const advance = drawing.style.size * lineFactor;
    if (blocks[at]!.kind === "heading") {
      height += drawing.before + count * advance + drawing.after;
      continue;
    }
    if (blocks[at]!.kind === "title") break;
    const taken = Math.min(count, linesKeptWithHeading - lines);
    height += drawing.before + taken * advance + (taken === count ? drawing.after : 0);
    lines += taken;
  }
  return height;
}

// Builds one PDF from blocks given in parts (a combined document gets one meeting at a time).
export async function createPdfBuilder(): Promise<DocumentBuilder> {
  const doc = await PDFDocument.create();
  const regular = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const fonts: PdfFonts = { regular, bold, codePoints: new Set(regular.getCharacterSet()) };
  const writer = new PageWriter(doc, fonts);
  let title: string | null = null;
  // What the AI marking depends on: whether minutes and a transcript are among the blocks.
  const marking: ExportBlock[] = [];

  const add = (blocks: readonly ExportBlock[]) => {
    const drawings = blocks.map(drawingOf);
    blocks.forEach((block, index) => {
      if (block.kind === "ai-notice" || block.kind === "turn") {
        if (!marking.some((seen) => seen.kind === block.kind)) marking.push(block);
      }
      const drawing = drawings[index];
      if (!drawing) return;
      if (block.kind === "title") {
        title ??= block.text;
        writer.breakPageIfUsed();
      } else if (block.kind === "heading") {
        writer.keepTogether(headingKeepHeight(drawings, blocks, index, writer));
      }
      writer.space(drawing.before);
      writer.paragraph(drawing.runs, drawing.style);
      writer.space(drawing.after);
    });
  };

  const finish = async () => {
    writer.finish();
    const now = new Date();
    if (title !== null) doc.setTitle(encodable(title, fonts.codePoints));
    doc.setCreator("Vokt");
    doc.setProducer("Vokt");
    doc.setLanguage("sv-SE");
    doc.setCreationDate(now);
    doc.setModificationDate(now);
    const sourceType = aiDigitalSourceType(marking);
    if (sourceType) {
      doc.setSubject(aiNoticeText);
      doc.setKeywords([aiGeneratedKeyword]);
      const packet = new TextEncoder().encode(aiXmpPacket(sourceType));
      const metadata = doc.context.stream(packet, { Type: "Metadata", Subtype: "XML" });
      doc.catalog.set(PDFName.of("Metadata"), doc.context.register(metadata));
    }
    // The writer yields to the event loop every few objects by default, which a worker's timer
    // clamping makes cost several milliseconds each time; the pages are ready, so it writes at once.
    return doc.save({ addDefaultPage: false, objectsPerTick: Number.POSITIVE_INFINITY, updateFieldAppearances: false });
  };

  return { add, finish };
}

export async function renderPdf(blocks: readonly ExportBlock[]): Promise<Uint8Array> {
  const builder = await createPdfBuilder();
  builder.add(blocks);
  return builder.finish();
}
