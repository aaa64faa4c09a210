// Plain text of an export: a level-2 heading keeps its paragraphs and bullets directly below it.
import { aiNoticeText } from "./aiMarking";
import type { ExportBlock } from "./exportTypes";

function blockLine(block: ExportBlock): string {
  switch (block.kind) {
    case "title":
      return block.text;
    case "heading":
      return block.level === 1 ? block.text.toUpperCase() : block.text;
    case "paragraph":
      return block.text;
    case "bullet":
      return `- ${block.text}`;
    case "turn":
      return block.label ? `${block.label}: ${block.text}` : block.text;
    case "ai-notice":
      return aiNoticeText;
  }
}

export function renderPlainText(blocks: readonly ExportBlock[]): string {
  const chunks: string[] = [];
  let underHeading = false;
  for (const block of blocks) {
    const line = blockLine(block);
    if (underHeading && (block.kind === "paragraph" || block.kind === "bullet")) {
      chunks[chunks.length - 1] += `\n${line}`;
      continue;
    }
    chunks.push(line);
    underHeading = block.kind === "heading" && block.level === 2;
  }
  return `${chunks.join("\n\n")}\n`;
}
