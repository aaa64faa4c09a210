import { describe, expect, it } from "vitest";
import {
  aiDigitalSourceType,
  aiDocxProperties,
  aiGeneratedAttribute,
  aiMarkdownComment,
  aiMarkingUrl,
  aiXmpPacket,
  compositeWithTrainedAlgorithmicMedia,
  trainedAlgorithmicMedia,
  withAiNotice,
} from "./aiMarking";
import type { ExportBlock } from "./exportTypes";

describe("aiMarking", () => {
  it("writes the XMP packet byte for byte", () => {
    const expected =
      '<?xpacket begin="\uFEFF" id="W5M0MpCehiHzreSzNTczkc9d"?>\n' +
      '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n' +
      ' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n' +
      '  <rdf:Description rdf:about=""\n' +
      '    xmlns:dc="http://purl.org/dc/elements/1.1/"\n' +
      '    xmlns:Iptc4xmpExt="http://iptc.org/std/Iptc4xmpExt/2008-02-29/">\n' +
      "   <Iptc4xmpExt:DigitalSourceType>http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia</Iptc4xmpExt:DigitalSourceType>\n" +
      `   <dc:description><rdf:Alt><rdf:li xml:lang="x-default">AI-genererat protokoll från Vokt. ${aiMarkingUrl}</rdf:li></rdf:Alt></dc:description>\n` +
      "  </rdf:Description>\n" +
      " </rdf:RDF>\n" +
      "</x:xmpmeta>\n" +
      '<?xpacket end="w"?>';
    const bytes = new TextEncoder().encode(aiXmpPacket(trainedAlgorithmicMedia));
    expect(bytes).toEqual(new TextEncoder().encode(expected));
    expect([...bytes.slice(17, 20)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(aiXmpPacket(compositeWithTrainedAlgorithmicMedia).split("\n")).toHaveLength(12);
  });

  it.each<[string, ExportBlock[], string | null]>([
    [
      "transcript only",
      [
        { kind: "title", text: "t" },
        { kind: "turn", label: "Du", text: "x" },
      ],
      null,
    ],
    [
      "minutes alone",
      [{ kind: "title", text: "t" }, { kind: "paragraph", text: "s" }, { kind: "ai-notice" }],
      trainedAlgorithmicMedia,
    ],
    [
      "minutes and transcript",
      [{ kind: "turn", label: null, text: "x" }, { kind: "paragraph", text: "s" }, { kind: "ai-notice" }],
      compositeWithTrainedAlgorithmicMedia,
    ],
  ])("source type of %s", (_name, blocks, expected) => {
    expect(aiDigitalSourceType(blocks)).toBe(expected);
  });

  it("forms the notice, the custom properties, the comment and the attribute", () => {
    expect(withAiNotice("Beslut: A")).toBe("Beslut: A\n\nAI-genererat protokoll från Vokt");
    expect(withAiNotice("  \n ")).toBe("  \n ");
    expect(aiDocxProperties(trainedAlgorithmicMedia)).toEqual([
      { name: "AIGenerated", value: "true" },
      { name: "DigitalSourceType", value: "http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia" },
      { name: "AIGeneratedBy", value: "Vokt" },
      { name: "AIMarkingInfo", value: aiMarkingUrl },
    ]);
    expect(aiMarkingUrl).toMatch(/^https?:\/\/[^/]+\/ai-markning$/);
    expect(aiMarkdownComment).toBe(
      `<!-- vokt:ai-generated="true" AI-genererat protokoll från Vokt. ${aiMarkingUrl} -->`,
    );
    expect(aiGeneratedAttribute(true)).toEqual({ "data-ai-generated": "true" });
    expect(aiGeneratedAttribute(false)).toEqual({});
  });
});
