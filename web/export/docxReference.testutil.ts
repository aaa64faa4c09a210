// The Word renderer's paragraphs as the library itself makes them, through its object model:
// what the renderer's own XML must equal.
import { Document, HeadingLevel, Packer, Paragraph, Tab, TextRun } from "docx";
import { aiDigitalSourceType } from "./aiMarking";
import { documentSafeText } from "./documentText";
import type { ExportBlock } from "./exportTypes";
import { bulletNumbering, documentOptions, startsKeep, type DrawnBlock } from "./renderDocx";

function libraryParagraph(block: DrawnBlock, position: number, keepsLines: boolean): Paragraph {
  const runs = (text: string, bold: boolean) =>
    documentSafeText(text)
      .split(/\r\n|\n|\r/)
      .map(
        (line, index) =>
          new TextRun({
            children: line
              .split("\t")
              .flatMap((part, partIndex) => [...(partIndex > 0 ? [new Tab()] : []), ...(part !== "" ? [part] : [])]),
            ...(bold ? { bold } : {}),
            ...(index > 0 ? { break: 1 } : {}),
          }),
      );
  const widow = keepsLines ? { widowControl: true } : {};
  switch (block.kind) {
    case "title":
      return new Paragraph({
        children: runs(block.text, false),
        heading: HeadingLevel.HEADING_1,
        pageBreakBefore: position > 0,
      });
    case "heading":
      return block.level === 1
        ? new Paragraph({
            children: runs(block.text, false),
            heading: HeadingLevel.HEADING_2,
            spacing: { before: 240 },
          })
        : new Paragraph({ children: runs(block.text, false), heading: HeadingLevel.HEADING_3 });
    case "paragraph":
      return new Paragraph({ children: runs(block.text, false), style: "Normal", spacing: { after: 160 }, ...widow });
    case "bullet":
      return new Paragraph({ children: runs(block.text, false), numbering: bulletNumbering, ...widow });
    case "turn":
      return new Paragraph({
        children: [...(block.label ? runs(`${block.label}: `, true) : []), ...runs(block.text, false)],
        style: "Normal",
        spacing: { after: 160 },
        ...widow,
      });
  }
}

export async function renderDocxThroughLibrary(blocks: readonly ExportBlock[]): Promise<Uint8Array> {
  const drawn = blocks.filter((block): block is DrawnBlock => block.kind !== "ai-notice");
  const paragraphs = drawn.map((block, position) =>
    libraryParagraph(block, position, position > 0 && startsKeep(drawn[position - 1]!) && !startsKeep(block)),
  );
  const options = documentOptions({
    hasBullets: drawn.some((block) => block.kind === "bullet"),
    sourceType: aiDigitalSourceType(blocks),
  });
  const document = new Document({ ...options, sections: [{ children: paragraphs }] });
  return Packer.pack(document, "uint8array");
}
