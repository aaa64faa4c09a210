process.env.TZ = "Europe/Stockholm";
import { describe, expect, it, vi } from "vitest";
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
import type { ExportMeeting, PendingMeeting } from "./exportTypes";
import { pendingMeeting } from "./pendingMeeting";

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
    ["indented parenthesised number", "  12) andra", "12\\) andra"],
    ["dash item", "- punkt", "\\- punkt"],
    ["quote and heading on later lines", "a\n> citat\n# rubrik", "a\n\\> citat\n\\# rubrik"],
    ["plus item", "+ x", "\\+ x"],
    ["emphasis and code", "\\ ` * _", "\\\\ \\` \\* \\_"],
    ["HTML, links, images and tables", "<b>[x](y) ![i](j) a|b", "\\<b>\\[x\\](y) \\!\\[i\\](j) a\\|b"],
    ["setext underline of equals", "Rubrik\n===", "Rubrik\n\\=\\=\\="],
    ["strike-through and highlight", "~~nej~~ ==ja== a~b=c", "\\~\\~nej\\~\\~ \\=\\=ja\\=\\= a\\~b\\=c"],
    ["setext underline of dashes", "Rubrik\n ---", "Rubrik\n\\---"],
    ["deeper heading", "## rubrik", "\\## rubrik"],
    ["address", "https://vokt.se/a_b?id=5", "<https://vokt.se/a_b?id=5>"],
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

  // A save target that records what it was asked and what it wrote; `path` null cancels.
  function target(path: string | null = "/home/u/ut") {
    const asked: { name: string; bundle: string }[] = [];
    const written: { path: string; bytes: Uint8Array }[] = [];
    return {
      asked,
      written,
      choose: async (name: string, _format: string, bundle: string) => {
        asked.push({ name, bundle });
        return path;
      },
      write: async (to: string, bytes: Uint8Array) => void written.push({ path: to, bytes }),
    };
  }

  it("writes minutes of one of three meetings as a single document", async () => {
    const to = target();
    const outcome = await runExport({
      meetings: three.map(pendingMeeting),
      format: "txt",
      content: "analysis",
      bundle: "zip",
      target: to,
    });
    expect(outcome).toEqual({ status: "saved", count: 1, bundle: "single" });
    expect(to.asked).toEqual([{ name: "2025-03-03 0900 – Först.txt", bundle: "single" }]);
    expect(new TextDecoder().decode(to.written[0]!.bytes)).toContain("Bra.");
  });

  it("reports an empty export and a cancelled save without failing or writing", async () => {
    const cancelling = target(null);
    expect(
      await runExport({
        meetings: [pendingMeeting(three[0]!)],
        format: "md",
        content: "analysis",
        bundle: "zip",
        target: cancelling,
      }),
    ).toEqual({ status: "empty" });
    expect(cancelling.asked).toEqual([]);
    expect(
      await runExport({
        meetings: three.map(pendingMeeting),
        format: "md",
        content: "both",
        bundle: "combined",
        target: cancelling,
      }),
    ).toEqual({ status: "cancelled" });
    expect(cancelling.written).toEqual([]);
  });

  // Meetings read only when the export comes to them; each read is held until the test lets it go.
  function heldMeetings(meetings: readonly ExportMeeting[]) {
    const reads: { index: number; release: () => void }[] = [];
    const pending: PendingMeeting[] = meetings.map((item, index) => ({
      ...pendingMeeting(item),
      load: () =>
        new Promise<ExportMeeting>((resolve) => {
          reads.push({ index, release: () => resolve(item) });
        }),
    }));
    return { pending, reads };
  }

  // The export reaches each read through awaits of its own (the question for the file, the
  // making of the meeting before), which on a loaded machine can outlast vitest's one second.
  const readsReach = (reads: unknown[], count: number) =>
    vi.waitFor(() => expect(reads).toHaveLength(count), { timeout: 15_000 });

  it("asks for the place before reading several meetings, then counts each one done", async () => {
    const { pending, reads } = heldMeetings(three);
    const to = target();
    const progress: string[] = [];
    const running = runExport({
      meetings: pending,
      format: "txt",
      content: "transcript",
      bundle: "zip",
      target: to,
      onProgress: ({ done, total }) => progress.push(`${done}/${total}`),
    });
    await readsReach(reads, 1);
    expect(to.asked).toEqual([{ name: "Möten 2025-03-03 – 2025-03-05.zip", bundle: "zip" }]);
    // In date order, the next one read while the one before is made.
    expect(reads.map((read) => read.index)).toEqual([1]);
    reads[0]!.release();
    await readsReach(reads, 2);
    reads[1]!.release();
    await readsReach(reads, 3);
    reads[2]!.release();
    expect(await running).toEqual({ status: "saved", count: 3, bundle: "zip" });
    expect(reads.map((read) => read.index)).toEqual([1, 2, 0]);
    expect(progress).toEqual(["0/3", "1/3", "2/3", "3/3"]);
    expect(to.written).toHaveLength(1);
  });

  it("stops at the signal while a meeting is being read, writing nothing", async () => {
    const { pending, reads } = heldMeetings(three);
    const to = target();
    const stop = new AbortController();
    const running = runExport({
      meetings: pending,
      format: "md",
      content: "both",
      bundle: "combined",
      target: to,
      signal: stop.signal,
    });
    await readsReach(reads, 1);
    reads[0]!.release();
    await readsReach(reads, 2);
    stop.abort();
    expect(await running).toEqual({ status: "cancelled" });
    // The read that was under way ends later and changes nothing.
    reads[1]!.release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(reads).toHaveLength(2);
    expect(to.written).toEqual([]);
  });

  it("passes over a meeting that turns out to hold nothing of the content", async () => {
    const empty = { ...pendingMeeting(meeting({ createdAt: "2025-03-06T08:00:00Z" })), hasTranscript: true };
    const to = target();
    const outcome = await runExport({
      meetings: [...three.map(pendingMeeting), empty],
      format: "txt",
      content: "transcript",
      bundle: "combined",
      target: to,
    });
    expect(outcome).toEqual({ status: "saved", count: 3, bundle: "combined" });
    expect(to.asked[0]!.name).toBe("Möten 2025-03-03 – 2025-03-06.txt");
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
