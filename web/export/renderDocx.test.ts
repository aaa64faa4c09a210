// The Word renderer writes the body's XML itself: the package must be the one the library makes
// of the same paragraphs through its own object model, part for part.
import { crc32 } from "node:zlib";
import { strFromU8, unzipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { renderDocxThroughLibrary } from "./docxReference.testutil";
import type { ExportBlock } from "./exportTypes";
import { createDocxBuilder, renderDocx } from "./renderDocx";

// Dates of writing differ between two renderings.
function parts(bytes: Uint8Array): [string, string][] {
  return Object.entries(unzipSync(bytes)).map(([name, data]) => [
    name,
    strFromU8(data).replace(/<dcterms:(created|modified)[^>]*>[^<]*<\/dcterms:\1>/g, ""),
  ]);
}

const awkward = [
  "",
  "a & b < c > d \"citat\" 'apostrof'",
  "rad ett\nrad två\r\nrad tre\rrad fyra",
  "\n\ninledande brytningar och avslutande\n",
  "flik\tmitt\t\tdubbel\t",
  "\t",
  "styrtecken\u0000\u0007\u001f\u007f\u0085 och \ufffe\uffff",
  "ensamma halvor \ud800 och \udc00, ett par 🎉",
  "  mellanslag  kvar  ",
  "&amp; &lt;b&gt; <w:t>xml</w:t> ]]>",
];

const blocks: ExportBlock[] = [
  { kind: "title", text: "Möte 3 mars 2025, 14:05" },
  { kind: "heading", level: 1, text: "Transkription" },
  ...awkward.map((text, index): ExportBlock => ({
    kind: "turn",
    label: index % 3 === 0 ? null : `Talare <${index}>`,
    text,
  })),
  { kind: "turn", label: "Flik\tnamn\nrad", text: "svar" },
  { kind: "heading", level: 1, text: "Protokoll" },
  { kind: "heading", level: 2, text: "Sammanfattning & mål" },
  { kind: "paragraph", text: awkward[2]! },
  { kind: "heading", level: 2, text: "Beslut" },
  ...awkward.map((text): ExportBlock => ({ kind: "bullet", text })),
  { kind: "ai-notice" },
  { kind: "title", text: "Möte 4 mars 2025, 09:00" },
  { kind: "turn", label: "Du", text: "Direkt efter titeln" },
  { kind: "paragraph", text: "Fristående stycke" },
];

describe("renderDocx", () => {
  it.each<[string, ExportBlock[]]>([
    ["every kind of block and awkward text", blocks],
    ["a transcript alone", blocks.filter((block) => block.kind === "title" || block.kind === "turn")],
    ["minutes alone", blocks.filter((block) => block.kind !== "turn")],
    ["no blocks", []],
  ])("writes the package the library makes of %s", async (_name, given) => {
    expect(parts(await renderDocx(given))).toEqual(parts(await renderDocxThroughLibrary(given)));
  });

  it("makes the same package where the engine has no compressor of its own", async () => {
    const own = globalThis.CompressionStream;
    const withEngine = await renderDocx(blocks);
    try {
      // @ts-expect-error: an engine without the compressor
      delete globalThis.CompressionStream;
      expect(parts(await renderDocx(blocks))).toEqual(parts(withEngine));
    } finally {
      globalThis.CompressionStream = own;
    }
    // The entries' checksums are those of their contents.
    const listed = new Map<string, number>();
    const view = new DataView(withEngine.buffer, withEngine.byteOffset, withEngine.byteLength);
    for (let at = 0; at + 46 <= withEngine.length; at += 1) {
      if (view.getUint32(at, true) !== 0x02014b50) continue;
      const nameLength = view.getUint16(at + 28, true);
      listed.set(strFromU8(withEngine.subarray(at + 46, at + 46 + nameLength)), view.getUint32(at + 16, true));
    }
    const contents = unzipSync(withEngine);
    expect([...listed.keys()]).toEqual(Object.keys(contents));
    for (const [name, data] of Object.entries(contents)) expect(listed.get(name)).toBe(crc32(data));
  });

  it("makes the same document from blocks given meeting by meeting", async () => {
    const split = blocks.findIndex((block, index) => index > 0 && block.kind === "title");
    const builder = await createDocxBuilder();
    builder.add(blocks.slice(0, split));
    builder.add(blocks.slice(split));
    expect(parts(await builder.finish())).toEqual(parts(await renderDocxThroughLibrary(blocks)));
  });
});
