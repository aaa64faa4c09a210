// Exported PDF, Word and zip files checked with the tools people open them with.
process.env.TZ = "Europe/Stockholm";
import { describe, expect, it } from "vitest";
import { aiNoticeText, compositeWithTrainedAlgorithmicMedia, trainedAlgorithmicMedia } from "../../../web/export/aiMarking";
import { buildExportFile, buildMeetingBlocks } from "../../../web/export/exportDocument";
import type { ExportBlock, ExportMeeting } from "../../../web/export/exportTypes";
import { renderDocx } from "../../../web/export/renderDocx";
import { renderPdf } from "../../../web/export/renderPdf";
import { longWord, minutesOnlyMeeting, pagesOfTurns, swedishMeeting, transcriptOnlyMeeting } from "./fixtures";
import {
  docxToPdf,
  firstPagePng,
  inspectDocx,
  pdfInfo,
  pdfPages,
  pdfWords,
  tool,
  unzipListing,
  writeTemp,
  xmlParses,
  zipNames,
} from "./tools";

// LibreOffice starts on a fresh profile of its own, which on a loaded machine takes minutes.
const officeTimeout = 300_000;

const rightEdge = 64 + 467.28;

async function checkedPdf(name: string, bytes: Uint8Array): Promise<string> {
  const path = writeTemp(name, bytes);
  expect(await tool("qpdf", ["--check", path])).toContain("No syntax or stream encoding errors");
  const fonts = (await tool("pdffonts", [path])).trim().split("\n").slice(2);
  for (const line of fonts) expect(line).toMatch(/^Helvetica(-Bold)?\s+Type 1\s+WinAnsi\s+no\s+no\s+no/);
  return path;
}

async function catalogLanguage(path: string): Promise<string | null> {
  const json = await tool("qpdf", ["--json", path]);
  return /"\/Lang": "u:([^"]+)"/.exec(json)?.[1] ?? null;
}

function flat(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

describe("PDF", () => {
  it("carries the Swedish text, document information, language and AI marking", async () => {
    const pdf = await checkedPdf("swedish.pdf", await renderPdf(buildMeetingBlocks(swedishMeeting, "both")));
    await firstPagePng(pdf, "pdf-first-page");
    const info = await pdfInfo(pdf);
    expect(info).toMatchObject({
      Title: "Möte 3 mars 2025, 14:05",
      Creator: "Vokt",
      Producer: "Vokt",
      Subject: aiNoticeText,
      Keywords: "AI-generated",
    });
    expect(info["Page size"]).toMatch(/^595\.28 x 841\.89 pts/);
    expect(await catalogLanguage(pdf)).toBe("sv-SE");
    expect(await xmlParses(await tool("pdfinfo", ["-meta", pdf]))).toBe(compositeWithTrainedAlgorithmicMedia);

    const text = flat((await pdfPages(pdf)).join(" "));
    const expected = [
      "Möte 3 mars 2025, 14:05",
      "Transkription",
      "Du: Hej allihop. Vi börjar med budgeten för året, är ni redo?",
      "Anna Ölund: Ja, återkommer om lokalen: ?ódz ligger långt bort ?.",
      "Länken är",
      "och inget annat.",
      "Bo_1: Rad ett rad två? med klocka?.",
      "Protokoll",
      "Sammanfattning",
      "Mötet gick igenom budgeten. Årets mål står fast.",
      "Beslut",
      "• Budgeten godkänns",
      "• Nästa möte på fredag",
      "Åtgärder",
      "• Anna skickar förslaget",
      "• Bo bokar lokalen",
    ];
    let from = 0;
    for (const part of expected) {
      const at = text.indexOf(part, from);
      expect(at, part).toBeGreaterThanOrEqual(from);
      from = at + part.length;
    }
    expect(text).not.toContain(aiNoticeText);

    // The long address is broken by characters within the text width, on lines of its own.
    // Poppler measures with the metrics of the font it substitutes, a few points off ours.
    const words = await pdfWords(pdf);
    for (const word of words) expect(word.xMax).toBeLessThanOrEqual(rightEdge + 4);
    const addressLines = words.filter((w) => /^(https:|mycket|lang|adress|[a-z-]*slut$)/.test(w.text) || w.text.includes("-lang-"));
    expect(addressLines.map((w) => w.text).join("").replace(/\s/g, "")).toContain(longWord);
    expect(new Set(addressLines.map((w) => Math.round(w.yMin))).size).toBeGreaterThan(1);
  });

  it("leaves a transcript alone unmarked and marks minutes alone as made by AI", async () => {
    const plain = await checkedPdf("transcript.pdf", await renderPdf(buildMeetingBlocks(transcriptOnlyMeeting, "both")));
    const plainInfo = await pdfInfo(plain);
    expect(plainInfo.Subject).toBeUndefined();
    expect(plainInfo.Keywords).toBeUndefined();
    expect((await tool("pdfinfo", ["-meta", plain])).trim()).toBe("");

    const minutes = await checkedPdf("minutes.pdf", await renderPdf(buildMeetingBlocks(minutesOnlyMeeting, "both")));
    expect(await xmlParses(await tool("pdfinfo", ["-meta", minutes]))).toBe(trainedAlgorithmicMedia);
  });

  it("starts every meeting of a combined PDF on a new page and flows long text over pages", async () => {
    const meetings = [transcriptOnlyMeeting, pagesOfTurns("2025-03-01T09:00:00Z", 80), swedishMeeting];
    const file = await buildExportFile(meetings, { format: "pdf", content: "both", bundle: "combined" });
    expect(file.name).toBe("Möten 2025-03-01 – 2025-03-04.pdf");
    const pdf = await checkedPdf("combined.pdf", file.bytes);
    const pages = await pdfPages(pdf);
    const titled = pages.flatMap((page, index) => (page.trimStart().startsWith("Möte ") ? [index] : []));
    expect(titled[0]).toBe(0);
    expect(titled).toHaveLength(3);
    expect(pages.length).toBeGreaterThan(3);
    expect(pages[0]!.trimStart().startsWith("Möte 1 mars 2025, 10:00")).toBe(true);
    expect(pages.join("").split("Möte ").length - 1).toBe(3);

    const text = flat(pages.join(" "));
    let from = 0;
    for (let turn = 1; turn <= 80; turn += 1) {
      const at = text.indexOf(`Tur ${turn}. `, from);
      expect(at, `Tur ${turn}`).toBeGreaterThanOrEqual(from);
      from = at;
    }

    // Pages that continue a meeting begin at the top margin, without the spacing before them,
    // and no page writes into the bottom margin.
    const words = await pdfWords(pdf);
    for (let page = 1; page <= pages.length; page += 1) {
      const onPage = words.filter((w) => w.page === page);
      const top = Math.min(...onPage.map((w) => w.yMin));
      const bottom = Math.max(...onPage.map((w) => w.yMax));
      expect(top).toBeGreaterThanOrEqual(63);
      if (!titled.includes(page - 1)) expect(top).toBeLessThan(64 + 11 * 0.35 + 1);
      expect(bottom).toBeLessThanOrEqual(841.89 - 64 + 3);
    }
  });

  it("folds a title the fonts cannot show", async () => {
    const blocks: ExportBlock[] = [{ kind: "title", text: "Möte Жук" }, { kind: "turn", label: null, text: "x" }];
    const pdf = await checkedPdf("folded-title.pdf", await renderPdf(blocks));
    expect((await pdfInfo(pdf)).Title).toBe("Möte ???");
  });
});

describe("Word", () => {
  it("has the styles, numbering, properties and paragraphs, and LibreOffice reads it", async () => {
    const path = writeTemp("swedish.docx", await renderDocx(buildMeetingBlocks(swedishMeeting, "both")));
    const docx = await inspectDocx(path);
    expect(docx.parts).toEqual(expect.arrayContaining(["word/document.xml", "word/styles.xml", "word/numbering.xml", "docProps/custom.xml"]));
    expect(docx.defaults).toMatchObject({ font: "Calibri", size: "24" });
    expect(docx.styles.Heading1).toMatchObject({ font: "Calibri", size: "40", bold: "true", color: "0F4761", after: "120" });
    expect(docx.styles.Heading2).toMatchObject({ font: "Calibri", size: "32", bold: "true", color: "0F4761", after: "120" });
    expect(docx.styles.Heading3).toMatchObject({ font: "Calibri", size: "24", bold: "true", color: "000000", before: "120", after: "40" });
    expect(docx.styles.ListParagraph).toMatchObject({ font: "Calibri", size: "24", bold: null });
    expect(docx.styles.Normal).toMatchObject({ type: "paragraph", name: "Normal", quickFormat: true, font: "Calibri", size: "24" });
    expect(docx.core).toEqual({ creator: "Vokt", description: aiNoticeText, keywords: "AI-generated" });
    expect(docx.custom.map((p) => p.name)).toEqual(["AIGenerated", "DigitalSourceType", "AIGeneratedBy", "AIMarkingInfo"]);
    expect(docx.custom[1]!.value).toBe(compositeWithTrainedAlgorithmicMedia);
    expect(docx.page).toEqual({ w: "11906", h: "16838" });
    expect(docx.margins).toEqual({ top: "1440", right: "1440", bottom: "1440", left: "1440", header: "708", footer: "708", gutter: "0" });

    const paragraphs = docx.paragraphs;
    const textOf = (p: (typeof paragraphs)[number]) => p.runs.map((r) => r.text).join("");
    expect(paragraphs.map((p) => p.style)).toEqual([
      "Heading1", "Heading2", "Normal", "Normal", "Normal", "Normal", "Heading2", "Heading3", "Normal",
      "Heading3", "ListParagraph", "ListParagraph", "Heading3", "ListParagraph", "ListParagraph",
    ]);
    expect(paragraphs[1]!.before).toBe("240");
    expect(paragraphs[2]!.runs[0]).toEqual({ text: "Du: ", bold: true });
    expect(paragraphs[2]!.after).toBe("160");
    expect(textOf(paragraphs[3]!)).toBe("Anna Ölund: Ja, återkommer om\tlokalen: Łódź ligger långt bort 🎉.");
    expect(textOf(paragraphs[5]!)).toBe("Bo_1: Rad ett\nrad två med klocka.");
    expect(textOf(paragraphs[8]!)).toBe("Mötet gick igenom budgeten.\nÅrets mål står fast.");
    const bullet = paragraphs[10]!;
    expect(docx.numbering[bullet.numId!]![0]).toEqual({ ilvl: "0", format: "bullet", text: "•", jc: "left", left: "720", hanging: "360" });
    expect(bullet.ilvl).toBe("0");
    expect(paragraphs.some((p) => textOf(p).includes(aiNoticeText))).toBe(false);

    const converted = await docxToPdf(path);
    await firstPagePng(converted, "docx-first-page");
    const text = flat((await pdfPages(converted)).join(" "));
    for (const part of ["Möte 3 mars 2025, 14:05", "Hej allihop.", "Łódź", "Budgeten godkänns", "Bo bokar lokalen"]) {
      expect(text).toContain(part);
    }
  }, officeTimeout);

  it("breaks the page before the second meeting only, and leaves a transcript unmarked", async () => {
    const file = await buildExportFile([swedishMeeting, transcriptOnlyMeeting], { format: "docx", content: "transcript", bundle: "combined" });
    const docx = await inspectDocx(writeTemp("combined.docx", file.bytes));
    const titles = docx.paragraphs.filter((p) => p.style === "Heading1");
    expect(titles.map((p) => p.pageBreakBefore)).toEqual([false, true]);
    expect(docx.core).toEqual({ creator: "Vokt", description: null, keywords: null });
    expect(docx.custom).toEqual([]);
  });
});

// Sections whose headings land at every height of a page: filler of one to seven lines moves
// each next heading down a little. Each heading has three lines below it ("S<k> rad 1" ...).
function headingsAtEveryHeight(): ExportBlock[] {
  const blocks: ExportBlock[] = [{ kind: "title", text: "Möte 3 mars 2025, 09:00" }];
  for (let k = 0; k < 60; k += 1) {
    const filler = Array.from({ length: 1 + (k % 7) }, (_, line) => `Utfyllnad ${k} rad ${line + 1}`).join("\n");
    blocks.push(
      { kind: "turn", label: "Du", text: filler },
      { kind: "heading", level: 2, text: `Rubrik${k}` },
      { kind: "paragraph", text: `S${k}a rad ett\nS${k}b rad två\nS${k}c rad tre` },
    );
  }
  return blocks;
}

// The page of each heading and of the first two lines below it.
async function headingPages(pdf: string) {
  const words = await pdfWords(pdf);
  const pageOf = (text: string) => words.find((word) => word.text === text)?.page;
  return Array.from({ length: 60 }, (_, k) => [pageOf(`Rubrik${k}`), pageOf(`S${k}a`), pageOf(`S${k}b`)]);
}

describe("headings", () => {
  it("keep with the first two lines below them in a PDF and in Word as LibreOffice lays it out", async () => {
    const blocks = headingsAtEveryHeight();
    const pdf = await checkedPdf("headings.pdf", await renderPdf(blocks));
    const office = await docxToPdf(writeTemp("headings.docx", await renderDocx(blocks)));
    for (const file of [pdf, office]) {
      const pages = await headingPages(file);
      const apart = pages.flatMap(([heading, first, second], k) => (heading === first && first === second ? [] : [k]));
      expect(apart, file).toEqual([]);
      // The sections do run over several pages, so that headings came near the foot of one.
      expect(new Set(pages.map(([heading]) => heading)).size, file).toBeGreaterThan(3);
    }
  }, officeTimeout);
});

describe("zip and text files", () => {
  const at = (createdAt: string, first: string): ExportMeeting => ({ createdAt, lines: [{ label: "Du", text: first }], analysis: null });

  it("lists the deduplicated names in date order", async () => {
    const meetings = [at("2025-03-05T10:00:00Z", "Sist"), at("2025-03-03T10:00:00Z", "Budget"), at("2025-03-03T10:00:00Z", "BUDGET"), at("2025-03-03T10:00:00Z", "budget.")];
    const file = await buildExportFile(meetings, { format: "pdf", content: "transcript", bundle: "zip" });
    expect(file.name).toBe("Möten 2025-03-03 – 2025-03-05.zip");
    expect(await zipNames(writeTemp(file.name, file.bytes))).toEqual([
      "2025-03-03 1100 – Budget.pdf",
      "2025-03-03 1100 – BUDGET (2).pdf",
      "2025-03-03 1100 – budget (3).pdf",
      "2025-03-05 1100 – Sist.pdf",
    ]);
  });

  it("stores PDF files as they are and deflates text", async () => {
    const meetings = [at("2025-03-03T10:00:00Z", "Först"), at("2025-03-04T10:00:00Z", "Sedan")];
    for (const [format, method] of [["pdf", "Stored"], ["md", "Defl:N"]] as const) {
      const file = await buildExportFile(meetings, { format, content: "transcript", bundle: "zip" });
      const verbose = await tool("unzip", ["-v", writeTemp(`methods.${format}.zip`, file.bytes)]);
      const entries = verbose.split("\n").filter((line) => line.endsWith(`.${format}`));
      expect(entries).toHaveLength(2);
      for (const entry of entries) expect(entry).toContain(` ${method} `);
    }
  });

  it("has names that Info-ZIP's unzip lists as written, for files readable once unpacked", async () => {
    const meetings = [at("2025-03-03T10:00:00Z", "Årets budget för Öland"), at("2025-03-04T10:00:00Z", "Łódź och Ærø")];
    const file = await buildExportFile(meetings, { format: "md", content: "transcript", bundle: "zip" });
    const listing = await unzipListing(writeTemp("utf8-names.zip", file.bytes));
    expect(listing.names).toEqual(["2025-03-03 1100 – Årets budget för Öland.md", "2025-03-04 1100 – Łódź och Ærø.md"]);
    expect(listing.modes).toEqual(["-rw-r--r--", "-rw-r--r--"]);
  });

  it("writes Markdown and text as UTF-8 without a byte-order mark", async () => {
    for (const format of ["md", "txt"] as const) {
      const file = await buildExportFile([swedishMeeting], { format, content: "both", bundle: "single" });
      expect(file.name).toBe(`2025-03-03 1405 – Hej allihop.${format}`);
      expect([...file.bytes.slice(0, 3)]).not.toEqual([0xef, 0xbb, 0xbf]);
      expect(new TextDecoder("utf-8", { fatal: true }).decode(file.bytes)).toContain("Ölund");
    }
  });
});
