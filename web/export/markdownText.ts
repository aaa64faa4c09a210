// Markdown of an export. Meeting text is data: it is escaped so that it never turns into markup.
import { aiMarkdownComment } from "./aiMarking";
import type { ExportBlock } from "./exportTypes";

export function escapeMarkdown(text: string): string {
  return (
    text
      // "~" strikes through and "=" marks text in common flavours ("~~x~~", "==x=="); an escaped
      // "=" also never underlines the line above into a heading.
      .replace(/[\\`*_<[\]|!~=]/g, (c) => `\\${c}`)
      .replace(/^([^\S\r\n]*)([#>+-])(?=\s)/gm, "$1\\$2")
      .replace(/^([^\S\r\n]*\d+)([.)])(?=\s)/gm, "$1\\$2")
      // A line of only "-" would turn the line above into a heading.
      .replace(/^([^\S\r\n]*)(-+)([^\S\r\n]*)$/gm, "$1\\$2$3")
  );
}

function blockMarkdown(block: ExportBlock): string {
  switch (block.kind) {
    case "title":
      return `# ${block.text}`;
    case "heading":
      return `${block.level === 1 ? "##" : "###"} ${block.text}`;
    case "paragraph":
      return escapeMarkdown(block.text);
    case "bullet":
      return `- ${escapeMarkdown(block.text)}`;
    case "turn":
      return block.label
        ? `**${escapeMarkdown(block.label)}:** ${escapeMarkdown(block.text)}`
        : escapeMarkdown(block.text);
    case "ai-notice":
      return aiMarkdownComment;
  }
}

export function renderMarkdown(blocks: readonly ExportBlock[]): string {
  const chunks: string[] = [];
  let previousWasBullet = false;
  for (const block of blocks) {
    const text = blockMarkdown(block);
    if (block.kind === "bullet" && previousWasBullet) chunks[chunks.length - 1] += `\n${text}`;
    else chunks.push(text);
    previousWasBullet = block.kind === "bullet";
  }
  return `${chunks.join("\n\n")}\n`;
}
