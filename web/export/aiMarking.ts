// The marks that every document holding AI-made minutes carries, in text, metadata and markup.
import type { ExportBlock } from "./exportTypes";

const defaultWebSite = "https://vokt.se";

// The maker's web site is a build setting; the default serves builds that do not name one.
const makerWebSite: string = (import.meta.env?.VITE_VOKT_WEB_SITE as string | undefined) || defaultWebSite;

export const aiNoticeText = "AI-genererat protokoll från Vokt";
export const aiMarkingUrl = `${makerWebSite.replace(/\/+$/, "")}/ai-markning`;
export const aiGeneratedKeyword = "AI-generated";
export const aiMarkdownComment = `<!-- vokt:ai-generated="true" ${aiNoticeText}. ${aiMarkingUrl} -->`;

const newsCodes = "http://cv.iptc.org/newscodes/digitalsourcetype/";
export const trainedAlgorithmicMedia = `${newsCodes}trainedAlgorithmicMedia`;
export const compositeWithTrainedAlgorithmicMedia = `${newsCodes}compositeWithTrainedAlgorithmicMedia`;

export type DigitalSourceType = typeof trainedAlgorithmicMedia | typeof compositeWithTrainedAlgorithmicMedia;

export function aiDigitalSourceType(blocks: readonly ExportBlock[]): DigitalSourceType | null {
  if (!blocks.some((b) => b.kind === "ai-notice")) return null;
  return blocks.some((b) => b.kind === "turn") ? compositeWithTrainedAlgorithmicMedia : trainedAlgorithmicMedia;
}

export function withAiNotice(text: string): string {
  return text.trim() === "" ? text : `${text}\n\n${aiNoticeText}`;
}

export interface DocxCustomProperty {
  name: string;
  value: string;
}

export function aiDocxProperties(sourceType: DigitalSourceType): DocxCustomProperty[] {
  return [
    { name: "AIGenerated", value: "true" },
    { name: "DigitalSourceType", value: sourceType },
    { name: "AIGeneratedBy", value: "Vokt" },
    { name: "AIMarkingInfo", value: aiMarkingUrl },
  ];
}

function xmlText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function aiXmpPacket(sourceType: DigitalSourceType): string {
  return [
    '<?xpacket begin="\uFEFF" id="W5M0MpCehiHzreSzNTczkc9d"?>',
    '<x:xmpmeta xmlns:x="adobe:ns:meta/">',
    ' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">',
    '  <rdf:Description rdf:about=""',
    '    xmlns:dc="http://purl.org/dc/elements/1.1/"',
    '    xmlns:Iptc4xmpExt="http://iptc.org/std/Iptc4xmpExt/2008-02-29/">',
    `   <Iptc4xmpExt:DigitalSourceType>${xmlText(sourceType)}</Iptc4xmpExt:DigitalSourceType>`,
    `   <dc:description><rdf:Alt><rdf:li xml:lang="x-default">${xmlText(`${aiNoticeText}. ${aiMarkingUrl}`)}</rdf:li></rdf:Alt></dc:description>`,
    "  </rdf:Description>",
    " </rdf:RDF>",
    "</x:xmpmeta>",
    '<?xpacket end="w"?>',
  ].join("\n");
}

export function aiGeneratedAttribute(flag: boolean): { "data-ai-generated"?: "true" } {
  return flag ? { "data-ai-generated": "true" } : {};
}
