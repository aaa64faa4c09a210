// Markdown of an export. Meeting text is data: it is escaped so that it never turns into markup, in
// CommonMark and in the GitHub flavour with its emoji, and a bare address in it is written as a
// link whose address keeps its characters as they are.
import { aiMarkdownComment } from "./aiMarking";
import type { ExportBlock } from "./exportTypes";

// An entity reference ("&copy;", "&#169;", "&#xA9;") would show as the character it names.
const entityStart = /&(?=#[0-9]{1,7};|#[xX][0-9a-fA-F]{1,6};|[A-Za-z][A-Za-z0-9]{1,31};)/g;

// Every character that could be markup in meeting text, matched one at a time (a backslash goes
// before each): one expression, so that long meetings are escaped in one pass.
const markupParts = [
  // Characters that open or close markup wherever they stand. "~" strikes through and "=" marks text
  // in common flavours ("~~x~~", "==x=="); an escaped "=" also never underlines the line above into
  // a heading; "$" opens mathematics and "^" a footnote ("^[note]") or a superscript in some
  // renderers; an "@" outside the addresses written as links would let a renderer link an e-mail
  // address of its own finding, with other ends.
  String.raw`[\\\x60*_<[\]|!~=$^@]`,
  entityStart.source,
  // ":smile:" is an emoji; escaping every colon that could open such a name keeps all of them text.
  String.raw`:(?=[A-Za-z0-9_+\-]+:)`,
  // At the start of a line: a heading or a quote always, a list item or a thematic break when a
  // space or the line's end follows, a numbered item's "." or ")" after up to nine digits.
  String.raw`[#>](?<=(?:^|[\n\r]).)`,
  String.raw`[+\-](?<=(?:^|[\n\r]).)(?=[ \t\n\r]|$)`,
  String.raw`-(?<=(?:^|[\n\r])-)(?=[\- \t]*(?:$|[\n\r]))`,
  String.raw`[.)](?<=(?:^|[\n\r])[0-9]{1,9}.)(?=[ \t\n\r]|$)`,
];

// Emoticons that GitHub-flavoured renderers with emoji turn into pictures when they stand apart from
// letters and digits. Escaping the ":" or ";" in each (or the "-" where there is none) leaves no
// emoticon behind, not even a shorter one inside a longer one (">:(" holds ":(").
const emoticons = (
  ">:( >:-( :\") :-\") :/ :-/ :'( :'-( :,( :,-( :( :-( ]:( ]:-( o:) O:) o:-) O:-) 0:) 0:-) :') :'-) :,) " +
  ":,-) :'D :'-D :,D :,-D :* :-* x-) X-) :| :-| :o :-o :O :-O :@ :-@ :D :-D :) :-) ]:) ]:-) :,'( :,'-( " +
  ";( ;-( :P :-P 8-) B-) ,:( ,:-( ,:) ,:-) :s :-S :z :-Z :$ :-$ ;) ;-)"
).split(" ");
const quoted = (text: string) => text.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
const apart = String.raw`[^\p{L}\p{N}]`;
for (const emoticon of emoticons) {
  const at = /[:;]/.test(emoticon) ? emoticon.search(/[:;]/) : emoticon.indexOf("-");
  const [before, mark, after] = [emoticon.slice(0, at), emoticon.charAt(at), emoticon.slice(at + 1)];
  markupParts.push(`${quoted(mark)}(?<=(?:^|${apart})${quoted(before + mark)})(?=${quoted(after)}(?:$|${apart}))`);
}
const markup = new RegExp(markupParts.join("|"), "gu");
// In the text of a link, every colon too: a link holds no other link, and "https:" would start one.
const markupOrColon = new RegExp(`${markup.source}|:`, "gu");

// Indentation would make a code block (four spaces or a tab) or carry a line into the list above.
const indentation = /(^|[\n\r])[ \t]+/g;

// Meeting text that is not an address, with a backslash before every character that could be markup.
function escapeText(text: string, colonsToo = false): string {
  return text.replace(colonsToo ? markupOrColon : markup, "\\$&");
}

// Bare addresses: "http://" and "https://" addresses, "www." addresses and e-mail addresses, found
// where the GitHub flavour finds them.
const domainLabel = "[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?";
const addressPattern = new RegExp(
  [
    String.raw`(?<![A-Za-z0-9])https?:\/\/[^\s<>]+`,
    String.raw`(?<![A-Za-z0-9])www\.[^\s<>]+`,
    String.raw`(?<![A-Za-z0-9._+-])[A-Za-z0-9._+-]+@${domainLabel}(?:\.${domainLabel})+(?![A-Za-z0-9_@-]|\.[A-Za-z0-9])`,
  ].join("|"),
  "gi",
);

// An address ends before trailing punctuation, a closing parenthesis it did not open, and an entity
// reference, as in the GitHub flavour: "(se https://vokt.se/a.)" links "https://vokt.se/a".
function trimAddress(address: string): string {
  let trimmed = address;
  for (;;) {
    const before = trimmed;
    trimmed = trimmed.replace(/[?!.,:*_~'"]+$/, "").replace(/&[A-Za-z0-9]+;$/, "");
    if (trimmed.endsWith(")")) {
      const opened = trimmed.split("(").length;
      const closed = trimmed.split(")").length;
      if (closed > opened) trimmed = trimmed.slice(0, -1);
    }
    if (trimmed === before) return trimmed;
  }
}

// A link destination in angle brackets, where a backslash and an entity reference still count.
function destination(address: string): string {
  return `<${address.replace(/\\/g, "\\\\").replace(entityStart, "\\&")}>`;
}

// Renderers show the address of an autolink decoded ("%C3%A5" as "å", "xn--" names in Unicode);
// such an address is written as a link whose text is the address as the meeting holds it.
const shownDecoded = /%[0-9A-Fa-f]{2}|xn--/i;

function addressLink(address: string): string | null {
  const email = address.includes("@") && !/^https?:|^www\./i.test(address);
  const www = !email && /^www\./i.test(address);
  if (!email && !/[A-Za-z0-9]/.test(address.slice(www ? 4 : address.indexOf("//") + 2))) return null;
  if (!www && !shownDecoded.test(address)) return `<${address}>`;
  const target = email ? `mailto:${address}` : www ? `http://${address}` : address;
  return `[${escapeText(address, true)}](${destination(target)})`;
}

export function escapeMarkdown(text: string): string {
  const unindented = text.replace(indentation, "$1");
  // Most text names no address; looking for one costs more than the escaping.
  if (!unindented.includes("@") && !unindented.includes("://") && !/www\./i.test(unindented)) {
    return escapeText(unindented);
  }
  let out = "";
  let from = 0;
  for (const match of unindented.matchAll(addressPattern)) {
    const address = trimAddress(match[0]);
    const link = addressLink(address);
    if (link === null) continue;
    out += escapeText(unindented.slice(from, match.index)) + link;
    from = match.index + address.length;
  }
  return out + escapeText(unindented.slice(from));
}

// A speaker's name stands on one line between the strong marks, which hold only next to text.
function speakerLabel(label: string | null): string {
  return label === null ? "" : label.replace(/\s+/g, " ").trim();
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
    case "turn": {
      const label = speakerLabel(block.label);
      // The colon after the name is escaped with it: "…:a" and ":" would make the emoji name ":a:".
      return label ? `**${escapeMarkdown(`${label}:`)}** ${escapeMarkdown(block.text)}` : escapeMarkdown(block.text);
    }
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
