// PDF of an export on the standard fonts Helvetica and Helvetica-Bold, with document
// information, the catalog language and, for AI-made minutes, the AI marking in the metadata.
import { PDFDocument, PDFName, StandardFonts, rgb } from "pdf-lib";
import { aiDigitalSourceType, aiGeneratedKeyword, aiNoticeText, aiXmpPacket } from "./aiMarking";
import { encodable } from "./encodable";
import type { ExportBlock } from "./exportTypes";
import { PageWriter, type PdfFonts, type TextRun } from "./pdfLayout";

export { encodable } from "./encodable";

const headingColor = rgb(15 / 255, 71 / 255, 97 / 255);
const textColor = rgb(0, 0, 0);
const bodySize = 11;

// Text goes in as it is: the line wrapping folds it to what the fonts can show, and a control
// character becomes "?" there like any other character they lack.
function runs(text: string, bold = false): TextRun[] {
  return [{ text, bold }];
}

export async function renderPdf(blocks: readonly ExportBlock[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const regular = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const fonts: PdfFonts = { regular, bold, codePoints: new Set(regular.getCharacterSet()) };

  const now = new Date();
  const title = blocks.find((block) => block.kind === "title");
  if (title) doc.setTitle(encodable(title.text, fonts.codePoints));
  doc.setCreator("Vokt");
  doc.setProducer("Vokt");
  doc.setLanguage("sv-SE");
  doc.setCreationDate(now);
  doc.setModificationDate(now);

  const sourceType = aiDigitalSourceType(blocks);
  if (sourceType) {
    doc.setSubject(aiNoticeText);
    doc.setKeywords([aiGeneratedKeyword]);
    const packet = new TextEncoder().encode(aiXmpPacket(sourceType));
    const metadata = doc.context.stream(packet, { Type: "Metadata", Subtype: "XML" });
    doc.catalog.set(PDFName.of("Metadata"), doc.context.register(metadata));
  }

  const writer = new PageWriter(doc, fonts);
  for (const block of blocks) {
    switch (block.kind) {
      case "title":
        writer.breakPageIfUsed();
        writer.paragraph(runs(block.text, true), { size: 20, color: headingColor });
        writer.space(6);
        break;
      case "heading":
        if (block.level === 1) {
          writer.space(12);
          writer.paragraph(runs(block.text, true), { size: 16, color: headingColor });
          writer.space(6);
        } else {
          writer.space(6);
          writer.paragraph(runs(block.text, true), { size: bodySize, color: textColor });
          writer.space(2);
        }
        break;
      case "paragraph":
        writer.paragraph(runs(block.text), { size: bodySize, color: textColor });
        writer.space(8);
        break;
      case "bullet":
        writer.paragraph(runs(block.text), { size: bodySize, color: textColor, indent: 18, marker: "\u2022" });
        writer.space(2);
        break;
      case "turn": {
        const text = runs(block.text);
        const turnRuns = block.label ? [...runs(`${block.label}: `, true), ...text] : text;
        writer.paragraph(turnRuns, { size: bodySize, color: textColor });
        writer.space(8);
        break;
      }
      case "ai-notice":
        break;
    }
  }
  return doc.save();
}
