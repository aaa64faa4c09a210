// Word document (Office Open XML) of an export: styles, one bullet numbering, properties and,
// for AI-made minutes, the AI marking as document and custom properties.
import { AlignmentType, Document, HeadingLevel, LevelFormat, Packer, Paragraph, Tab, TextRun } from "docx";
import { aiDigitalSourceType, aiDocxProperties, aiGeneratedKeyword, aiNoticeText } from "./aiMarking";
import { documentSafeText } from "./documentText";
import type { ExportBlock } from "./exportTypes";

const font = "Calibri";
const headingColor = "0F4761";

// A line break inside a text stays a line break and a tab a tab; nothing else of it is structure.
function textRuns(text: string, bold: boolean): TextRun[] {
  return documentSafeText(text)
    .split(/\r\n|\n|\r/)
    .map((line, index) => {
      const children: (string | Tab)[] = [];
      line.split("\t").forEach((part, partIndex) => {
        if (partIndex > 0) children.push(new Tab());
        if (part !== "") children.push(part);
      });
      return new TextRun({ children, ...(bold ? { bold } : {}), ...(index > 0 ? { break: 1 } : {}) });
    });
}

function blockParagraph(block: Exclude<ExportBlock, { kind: "ai-notice" }>, position: number): Paragraph {
  switch (block.kind) {
    case "title":
      return new Paragraph({
        children: textRuns(block.text, false),
        heading: HeadingLevel.HEADING_1,
        pageBreakBefore: position > 0,
      });
    case "heading":
      return block.level === 1
        ? new Paragraph({
            children: textRuns(block.text, false),
            heading: HeadingLevel.HEADING_2,
            spacing: { before: 240 },
          })
        : new Paragraph({ children: textRuns(block.text, false), heading: HeadingLevel.HEADING_3 });
    case "paragraph":
      return new Paragraph({ children: textRuns(block.text, false), style: "Normal", spacing: { after: 160 } });
    case "bullet":
      return new Paragraph({ children: textRuns(block.text, false), numbering: { reference: "bullets", level: 0 } });
    case "turn": {
      const label = block.label ? textRuns(`${block.label}: `, true) : [];
      return new Paragraph({
        children: [...label, ...textRuns(block.text, false)],
        style: "Normal",
        spacing: { after: 160 },
      });
    }
  }
}

export async function renderDocx(blocks: readonly ExportBlock[]): Promise<Uint8Array> {
  const sourceType = aiDigitalSourceType(blocks);
  const drawn = blocks.filter(
    (block): block is Exclude<ExportBlock, { kind: "ai-notice" }> => block.kind !== "ai-notice",
  );
  const document = new Document({
    creator: "Vokt",
    ...(sourceType
      ? { description: aiNoticeText, keywords: aiGeneratedKeyword, customProperties: aiDocxProperties(sourceType) }
      : {}),
    styles: {
      default: {
        document: { run: { font, size: 24 } },
        heading1: { run: { font, size: 40, bold: true, color: headingColor }, paragraph: { spacing: { after: 120 } } },
        heading2: { run: { font, size: 32, bold: true, color: headingColor }, paragraph: { spacing: { after: 120 } } },
        heading3: {
          run: { font, size: 24, bold: true, color: "000000" },
          paragraph: { spacing: { before: 120, after: 40 } },
        },
        listParagraph: { run: { font, size: 24 } },
      },
      paragraphStyles: [{ id: "Normal", name: "Normal", quickFormat: true, run: { font, size: 24 } }],
    },
    numbering: {
      config: [
        {
          reference: "bullets",
          levels: [
            {
              level: 0,
              format: LevelFormat.BULLET,
              text: "\u2022",
              alignment: AlignmentType.LEFT,
              style: { paragraph: { indent: { left: 720, hanging: 360 } } },
            },
          ],
        },
      ],
    },
    sections: [{ children: drawn.map((block, position) => blockParagraph(block, position)) }],
  });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}
