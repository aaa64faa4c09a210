process.env.TZ = "Europe/Stockholm";
import { describe, expect, it } from "vitest";
import {
  buildExportFile,
  buildMeetingBlocks,
  combinedFileName,
  dedupeZipNames,
  escapeMarkdown,
  exportCoverageNote,
  meetingFileName,
  meetingTitle,
  renderMarkdown,
  renderPlainText,
  runExport,
} from "./exportDocument";
import type { ExportFile, ExportMeeting } from "./exportTypes";

function meeting(partial: Partial<ExportMeeting> = {}): ExportMeeting {
  return { createdAt: "2025-03-03T13:05:00Z", lines: [], analysis: null, ...partial };
}

const line = (text: string, label: string | null = "Du") => ({ label, text });
const eighty = "abcdefghi ".repeat(8).trim(); // blanks at 9, 19, ... 59, 69

describe("meeting titles and file names", () => {
  it.each<[string, Partial<ExportMeeting>, string]>([
    ["first sentence, final dot removed", { lines: [line("Hej alla. Vi börjar med budgeten.")] }, "Hej alla"],
    ["80 characters cut at the last blank of the first 61", { lines: [line(eighty)] }, eighty.slice(0, 59)],
    ["61 characters without a blank cut at 60", { lines: [line("x".repeat(61))] }, "x".repeat(60)],
    ["colon and question mark become blanks", { lines: [line("Vad: status?")] }, "Vad status"],
    ["white space collapsed", { lines: [line("  Budget\n\tmöte  idag ")] }, "Budget möte idag"],
    ["control characters and slashes cleaned", { lines: [line("a/b\\c\u0007d|e")] }, "a b c d e"],
    [
      "decisions only: the file name",
      { analysis: { summary: "  ", decisions: ["Köp kaffe"], actions: [] }, fallbackTitle: "session_1712" },
      "session_1712",
    ],
    ["nothing at all", { analysis: { summary: "", decisions: ["x"], actions: [] } }, "Möte"],
    [
      "blank first line falls through to the summary",
      { lines: [line("...")], analysis: { summary: "Kort om läget! Mer.", decisions: [], actions: [] } },
      "Kort om läget!",
    ],
  ])("%s", (_name, partial, expected) => {
    expect(meetingTitle(meeting(partial))).toBe(expected);
  });

  it("names a meeting by its local time and title", () => {
    expect(meetingFileName(meeting({ lines: [line("Hej alla. Vi börjar.")] }))).toBe("2025-03-03 1405 – Hej alla");
  });

  it.each([
    [[], "Möten"],
    [["2025-03-03T08:00:00Z", "2025-03-03T15:00:00Z"], "Möten 2025-03-03"],
    [["2025-03-05T08:00:00Z", "2025-03-03T09:00:00Z"], "Möten 2025-03-03 – 2025-03-05"],
  ])("combined name over %j", (dates, expected) => {
    expect(combinedFileName(dates.map((createdAt) => meeting({ createdAt })))).toBe(expected);
  });

  it("numbers names that differ only in case, each keeping its case", () => {
    expect(dedupeZipNames(["Möte.pdf", "MÖTE.pdf", "möte.pdf", "Annat.pdf"])).toEqual([
      "Möte.pdf",
      "MÖTE (2).pdf",
      "möte (3).pdf",
      "Annat.pdf",
    ]);
    expect(dedupeZipNames(["a (2).txt", "a.txt", "a.txt", ".rc", ".rc"])).toEqual([
      "a (2).txt",
      "a.txt",
      "a (3).txt",
      ".rc",
      ".rc (2)",
    ]);
  });
});

describe("coverage notes", () => {
  it.each<[Parameters<typeof exportCoverageNote>, string | null]>([
    [["analysis", 3, 3, 1], "Protokoll finns för 1 av 3 möten. Övriga tas inte med."],
    [["transcript", 3, 2, 3], "Transkription finns för 2 av 3 möten. Övriga tas inte med."],
    [["both", 3, 3, 2], "Protokoll finns för 2 av 3 möten. Övriga exporteras med bara transkription."],
    [["both", 3, 3, 3], null],
    [["analysis", 1, 1, 0], null],
  ])("%j", (args, expected) => {
    expect(exportCoverageNote(...args)).toBe(expected);
  });
});

const full = meeting({
  lines: [line("Hej *alla*"), line("Utan talare", null)],
  analysis: { summary: " Läget är bra. ", decisions: ["Köp kaffe"], actions: ["Eva ringer", "Bo skriver"] },
});

describe("text documents", () => {
  it("builds the blocks of both, and no AI notice for a transcript alone", () => {
    expect(buildMeetingBlocks(full, "both").map((b) => b.kind)).toEqual([
      "title",
      "heading",
      "turn",
      "turn",
      "heading",
      "heading",
      "paragraph",
      "heading",
      "bullet",
      "heading",
      "bullet",
      "bullet",
      "ai-notice",
    ]);
    expect(buildMeetingBlocks(full, "both")[0]).toEqual({ kind: "title", text: "Möte 3 mars 2025, 14:05" });
    expect(buildMeetingBlocks(full, "transcript").some((b) => b.kind === "ai-notice")).toBe(false);
    expect(buildMeetingBlocks(full, "analysis").map((b) => b.kind)).not.toContain("turn");
  });

  it("writes plain text of both with upper-case headings and the closing notice", () => {
    expect(renderPlainText(buildMeetingBlocks(full, "both"))).toBe(
      [
        "Möte 3 mars 2025, 14:05",
        "TRANSKRIPTION",
        "Du: Hej *alla*",
        "Utan talare",
        "PROTOKOLL",
        "Sammanfattning\nLäget är bra.",
        "Beslut\n- Köp kaffe",
        "Åtgärder\n- Eva ringer\n- Bo skriver",
        "AI-genererat protokoll från Vokt",
      ].join("\n\n") + "\n",
    );
  });

  it("writes Markdown with escaped meeting text and the AI comment", () => {
    const md = renderMarkdown(buildMeetingBlocks({ ...full, lines: [line("Hej *alla*", "Bo_1")] }, "both"));
    expect(md).toContain("# Möte 3 mars 2025, 14:05\n\n## Transkription\n\n**Bo\\_1:** Hej \\*alla\\*\n\n## Protokoll");
    expect(md).toContain('### Åtgärder\n\n- Eva ringer\n- Bo skriver\n\n<!-- vokt:ai-generated="true" ');
    expect(md.endsWith(" -->\n")).toBe(true);
  });

  it.each([
    ["numbered line", "1. Först", "1\\. Först"],
    ["parenthesised number", "  12) andra", "  12\\) andra"],
    ["dash item", "- punkt", "\\- punkt"],
    ["quote and heading on later lines", "a\n> citat\n# rubrik", "a\n\\> citat\n\\# rubrik"],
    ["plus item", "+ x", "\\+ x"],
    ["emphasis and code", "\\ ` * _", "\\\\ \\` \\* \\_"],
    ["HTML, links, images and tables", "<b>[x](y) ![i](j) a|b", "\\<b>\\[x\\](y) \\!\\[i\\](j) a\\|b"],
    ["setext underline of equals", "Rubrik\n===", "Rubrik\n\\=\\=\\="],
    ["strike-through and highlight", "~~nej~~ ==ja== a~b=c", "\\~\\~nej\\~\\~ \\=\\=ja\\=\\= a\\~b\\=c"],
    ["setext underline of dashes", "Rubrik\n ---", "Rubrik\n \\---"],
    ["dash inside a word stays", "e-post 3.5", "e-post 3.5"],
  ])("escapes %s", (_name, input, expected) => {
    expect(escapeMarkdown(input)).toBe(expected);
  });
});

describe("building and running an export", () => {
  const three = [
    meeting({ createdAt: "2025-03-05T08:00:00Z", lines: [line("Sist")] }),
    meeting({
      createdAt: "2025-03-03T08:00:00Z",
      lines: [line("Först")],
      analysis: { summary: "Bra.", decisions: [], actions: [] },
    }),
    meeting({ createdAt: "2025-03-04T08:00:00Z", lines: [line("Mitten")] }),
  ];

  it("fails without meetings", async () => {
    await expect(buildExportFile([], { format: "txt", content: "both", bundle: "single" })).rejects.toThrow(
      "Inga möten att exportera",
    );
  });

  it("writes minutes of one of three meetings as a single document", async () => {
    const saved: ExportFile[] = [];
    const outcome = await runExport({
      loadMeetings: async () => three,
      format: "txt",
      content: "analysis",
      bundle: "zip",
      save: async (file, _format, bundle) => {
        expect(bundle).toBe("single");
        saved.push(file);
        return true;
      },
    });
    expect(outcome).toEqual({ status: "saved", count: 1, bundle: "single" });
    expect(saved[0]?.name).toBe("2025-03-03 0900 – Först.txt");
  });

  it("reports an empty export and a cancelled save without failing", async () => {
    const save = async () => false;
    expect(
      await runExport({
        loadMeetings: async () => [three[0]!],
        format: "md",
        content: "analysis",
        bundle: "zip",
        save,
      }),
    ).toEqual({
      status: "empty",
    });
    expect(
      await runExport({ loadMeetings: async () => three, format: "md", content: "both", bundle: "combined", save }),
    ).toEqual({
      status: "cancelled",
    });
  });

  it("combines meetings in date order", async () => {
    const file = await buildExportFile(three, { format: "txt", content: "transcript", bundle: "combined" });
    expect(file.name).toBe("Möten 2025-03-03 – 2025-03-05.txt");
    const text = new TextDecoder().decode(file.bytes);
    expect(text.indexOf("Först")).toBeLessThan(text.indexOf("Mitten"));
    expect(text.indexOf("Mitten")).toBeLessThan(text.indexOf("Sist"));
  });

  it("fails on a date that cannot be formatted", async () => {
    await expect(
      buildExportFile([meeting({ createdAt: "igår", lines: [line("x")] })], {
        format: "txt",
        content: "both",
        bundle: "single",
      }),
    ).rejects.toThrow();
  });
});
