// Word document (Office Open XML) of an export: styles, one bullet numbering, properties and,
// for AI-made minutes, the AI marking as document and custom properties.
//
// The library makes the package (styles, numbering, properties, relationships, section), but
// the body's paragraphs are written here as the XML it writes for them: its object model of a
// long transcript (an object per run, property and attribute, then a tree of plain objects for
// its XML writer) costs more time and memory than all else in an export of many meetings.
import { AlignmentType, Document, LevelFormat, Packer, Paragraph } from "docx";
import { unzipSync, strFromU8 } from "fflate";
import { aiDigitalSourceType, aiDocxProperties, aiGeneratedKeyword, aiNoticeText } from "./aiMarking";
import { documentSafeText } from "./documentText";
import type { DocumentBuilder, ExportBlock } from "./exportTypes";
import { deflateNatively, hasNativeGzip } from "./nativeGzip";
import { createZipWriter } from "./zip";

const font = "Calibri";
const headingColor = "0F4761";
const documentPart = "word/document.xml";

const xmlEntities: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" };

function escapeXml(text: string): string {
  return text.replace(/[&<>"']/g, (char) => xmlEntities[char]!);
}

const boldProperties = "<w:rPr><w:b/><w:bCs/></w:rPr>";

// A line break inside a text stays a line break and a tab a tab; nothing else of it is structure.
function runsXml(text: string, bold: boolean): string {
  const properties = bold ? boldProperties : "";
  let xml = "";
  documentSafeText(text)
    .split(/\r\n|\n|\r/)
    .forEach((line, index) => {
      let children = index > 0 ? "<w:br/>" : "";
      line.split("\t").forEach((part, partIndex) => {
        if (partIndex > 0) children += "<w:tab/>";
        if (part !== "") children += `<w:t xml:space="preserve">${escapeXml(part)}</w:t>`;
      });
      xml += properties || children ? `<w:r>${properties}${children}</w:r>` : "<w:r/>";
    });
  return xml;
}

function paragraphXml(properties: string, runs: string): string {
  return `<w:p><w:pPr>${properties}</w:pPr>${runs}</w:p>`;
}

// What the library writes around the body, and the number it gives the bullet list: the same
// for every export, so read once from a small document of its own.
interface DocumentFrame {
  head: string;
  tail: string;
  bulletNumId: string;
}

let frame: Promise<DocumentFrame> | null = null;

export const bulletNumbering = { reference: "bullets", level: 0 } as const;

export function documentOptions(blocks: {
  hasBullets: boolean;
  sourceType: ReturnType<typeof aiDigitalSourceType>;
}): ConstructorParameters<typeof Document>[0] {
  const { sourceType } = blocks;
  // Headings keep with the paragraph below them, as Word's own heading styles do.
  const heading = (size: number, color: string, spacing: { before?: number; after: number }) => ({
    run: { font, size, bold: true, color },
    paragraph: { spacing, keepNext: true },
  });
  return {
    creator: "Vokt",
    ...(sourceType
      ? { description: aiNoticeText, keywords: aiGeneratedKeyword, customProperties: aiDocxProperties(sourceType) }
      : {}),
    styles: {
      default: {
        document: { run: { font, size: 24 } },
        heading1: heading(40, headingColor, { after: 120 }),
        heading2: heading(32, headingColor, { after: 120 }),
        heading3: heading(24, "000000", { before: 120, after: 40 }),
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
    // The paragraphs come as XML of their own; a bullet here makes the library write the list's
    // numbering instance for them.
    sections: [{ children: blocks.hasBullets ? [new Paragraph({ text: "", numbering: bulletNumbering })] : [] }],
  };
}

function documentFrame(): Promise<DocumentFrame> {
  frame ??= (async () => {
    const document = new Document(documentOptions({ hasBullets: true, sourceType: null }));
    const xml = strFromU8(unzipSync(await Packer.pack(document, "uint8array"))[documentPart]!);
    const bodyStart = xml.indexOf("<w:body>") + "<w:body>".length;
    const sectionStart = xml.indexOf("<w:sectPr");
    const bulletNumId = /<w:numId w:val="(\d+)"\/>/.exec(xml)?.[1];
    if (bodyStart < "<w:body>".length || sectionStart < bodyStart || !bulletNumId) {
      throw new Error("Word-dokumentets ram gick inte att läsa");
    }
    return { head: xml.slice(0, bodyStart), tail: xml.slice(sectionStart), bulletNumId };
  })();
  frame.catch(() => (frame = null));
  return frame;
}

export type DrawnBlock = Exclude<ExportBlock, { kind: "ai-notice" }>;

function blockXml(block: DrawnBlock, position: number, keepsLines: boolean, bulletNumId: string): string {
  // The first paragraph below a heading keeps its first two lines together, so that the heading
  // that keeps with it never stands alone at the foot of a page.
  const widow = keepsLines ? "<w:widowControl/>" : "";
  switch (block.kind) {
    case "title":
      return paragraphXml(
        `<w:pStyle w:val="Heading1"/>${position > 0 ? "<w:pageBreakBefore/>" : ""}`,
        runsXml(block.text, false),
      );
    case "heading":
      return block.level === 1
        ? paragraphXml('<w:pStyle w:val="Heading2"/><w:spacing w:before="240"/>', runsXml(block.text, false))
        : paragraphXml('<w:pStyle w:val="Heading3"/>', runsXml(block.text, false));
    case "paragraph":
      return paragraphXml(`<w:pStyle w:val="Normal"/>${widow}<w:spacing w:after="160"/>`, runsXml(block.text, false));
    case "bullet":
      return paragraphXml(
        `<w:pStyle w:val="ListParagraph"/>${widow}<w:numPr><w:ilvl w:val="0"/><w:numId w:val="${bulletNumId}"/></w:numPr>`,
        runsXml(block.text, false),
      );
    case "turn":
      return paragraphXml(
        `<w:pStyle w:val="Normal"/>${widow}<w:spacing w:after="160"/>`,
        (block.label ? runsXml(`${block.label}: `, true) : "") + runsXml(block.text, false),
      );
  }
}

// A title or heading: the paragraph below it keeps its first lines together.
export function startsKeep(block: ExportBlock): boolean {
  return block.kind === "heading" || block.kind === "title";
}

// The package with the body as given. The body is nearly all of a long document's bytes, and the
// library compresses every part in script: where the engine has a compressor of its own, the
// body is deflated there, the rest (a few kilobytes) by the library, and the package is written
// anew with the parts in the library's order.
async function packDocx(document: Document, xml: string): Promise<Uint8Array> {
  if (!hasNativeGzip()) return Packer.pack(document, "uint8array", false, [{ path: documentPart, data: xml }]);
  const [frame, body] = await Promise.all([
    Packer.pack(document, "uint8array", false, [{ path: documentPart, data: "" }]),
    deflateNatively(xml),
  ]);
  if (!body) return Packer.pack(document, "uint8array", false, [{ path: documentPart, data: xml }]);
  const zip = createZipWriter();
  for (const [name, bytes] of Object.entries(unzipSync(frame))) {
    if (name === documentPart) zip.addDeflated(name, body);
    else zip.add({ name, bytes });
  }
  return zip.finish();
}

// Builds one Word document from blocks given in parts (a combined document gets one meeting at
// a time).
export async function createDocxBuilder(): Promise<DocumentBuilder> {
  const { head, tail, bulletNumId } = await documentFrame();
  const body: string[] = [];
  let position = 0;
  let afterHeading = false;
  let hasBullets = false;
  // What the AI marking depends on: whether minutes and a transcript are among the blocks.
  const marking: ExportBlock[] = [];

  const add = (blocks: readonly ExportBlock[]) => {
    for (const block of blocks) {
      if (block.kind === "ai-notice" || block.kind === "turn") {
        if (!marking.some((seen) => seen.kind === block.kind)) marking.push(block);
      }
      if (block.kind === "ai-notice") continue;
      const isHeading = startsKeep(block);
      body.push(blockXml(block, position, afterHeading && !isHeading, bulletNumId));
      afterHeading = isHeading;
      hasBullets ||= block.kind === "bullet";
      position += 1;
    }
  };

  const finish = async () => {
    const document = new Document(documentOptions({ hasBullets, sourceType: aiDigitalSourceType(marking) }));
    const xml = `${head}${body.join("")}${tail}`;
    return packDocx(document, xml);
  };

  return { add, finish };
}

export async function renderDocx(blocks: readonly ExportBlock[]): Promise<Uint8Array> {
  const builder = await createDocxBuilder();
  builder.add(blocks);
  return builder.finish();
}
