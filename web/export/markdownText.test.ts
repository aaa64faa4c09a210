// @vitest-environment jsdom
// Meeting text in an exported Markdown file reads as that text in CommonMark and in the GitHub flavour
// (tables, strike-through, task lists, footnotes, emoji, bare addresses as links), as markdown-it
// renders them, and a bare address stays one link to that address.
import MarkdownIt from "markdown-it";
import { full as emoji } from "markdown-it-emoji";
import footnote from "markdown-it-footnote";
import taskLists from "markdown-it-task-lists";
import { describe, expect, it } from "vitest";
import type { ExportBlock } from "./exportTypes";
import { escapeMarkdown, renderMarkdown } from "./markdownText";

function githubFlavour() {
  const md = new MarkdownIt({ html: true, linkify: true }).use(emoji).use(footnote).use(taskLists);
  // GitHub links "http://", "https://", "www." and e-mail addresses, not "vokt.se" or "//vokt.se".
  md.linkify.set({ fuzzyLink: false }).add("ftp:", null).add("//", null);
  return md;
}

const flavours = {
  CommonMark: new MarkdownIt("commonmark", { html: true }),
  GitHub: githubFlavour(),
} as const;
type Flavour = keyof typeof flavours;
const flavourNames = Object.keys(flavours) as Flavour[];

function rendered(markdown: string, flavour: Flavour): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = flavours[flavour].render(markdown);
  return root;
}

const collapsed = (text: string) => text.replace(/\s+/g, " ").trim();

// The places meeting text stands in a document, the text each shows, and its elements.
interface Context {
  name: string;
  blocks(text: string): ExportBlock[];
  shown(text: string): string;
  strong: number;
  items: number;
}

const contexts: Context[] = [
  { name: "paragraph", blocks: (text) => [{ kind: "paragraph", text }], shown: (t) => t, strong: 0, items: 0 },
  {
    name: "second bullet",
    blocks: (text) => [
      { kind: "bullet", text: "först" },
      { kind: "bullet", text },
    ],
    shown: (t) => `först ${t}`,
    strong: 0,
    items: 2,
  },
  {
    name: "turn with a speaker",
    blocks: (text) => [{ kind: "turn", label: "Bo", text }],
    shown: (t) => `Bo: ${t}`,
    strong: 1,
    items: 0,
  },
  {
    name: "turn without a speaker",
    blocks: (text) => [{ kind: "turn", label: null, text }],
    shown: (t) => t,
    strong: 0,
    items: 0,
  },
  {
    name: "speaker's name",
    blocks: (text) => [{ kind: "turn", label: `${text}`, text: "hej" }],
    shown: (t) => (collapsed(t) === "" ? "hej" : `${collapsed(t)}: hej`),
    strong: 1,
    items: 0,
  },
];

const allowedElements = new Set(["P", "UL", "LI", "STRONG", "A", "BR"]);

// Where a link shown as an address goes: the address itself, "http://" before a "www." address,
// "mailto:" before an e-mail address.
function addressOf(shown: string): string {
  if (/^www\./i.test(shown)) return `http://${shown}`;
  if (shown.includes("@") && !/^[a-z]+:/i.test(shown)) return `mailto:${shown}`;
  return shown;
}

function links(root: HTMLElement): string[] {
  return [...root.querySelectorAll("a")].map((a) => a.textContent ?? "");
}

function expectShownAsText(text: string, context: Context, flavour: Flavour): HTMLElement {
  const markdown = renderMarkdown(context.blocks(text));
  const root = rendered(markdown, flavour);
  const where = `${context.name} in ${flavour}: ${JSON.stringify(text)} written ${JSON.stringify(markdown)}`;
  expect(collapsed(root.textContent ?? ""), where).toBe(collapsed(context.shown(text)));
  for (const element of root.querySelectorAll("*")) {
    expect(allowedElements.has(element.tagName), `${element.tagName} in ${where}`).toBe(true);
  }
  const labelled = context.strong > 0 && !(context.name === "speaker's name" && collapsed(text) === "");
  expect(root.querySelectorAll("strong").length, where).toBe(labelled ? context.strong : 0);
  expect(root.querySelectorAll("li").length, where).toBe(context.items);
  for (const a of root.querySelectorAll("a")) {
    const shown = a.textContent ?? "";
    expect(a.getAttribute("href"), `link ${shown} in ${where}`).toBe(flavours[flavour].normalizeLink(addressOf(shown)));
  }
  return root;
}

// Text that is markup in one flavour or another when written as it stands.
const markupText: [string, string][] = [
  ["entity references", "&copy; &lt;b&gt; &#169; &#xA9; &amp;amp; &nbsp;x &Auml;"],
  ["four spaces", "    kod med fyra blanksteg"],
  ["a tab", "\tkod med tab"],
  ["an indented later line", "a\n    indragen rad\n\n    och en till"],
  ["emoji names", ":smile: :+1: :thumbsup::smile: :-1: :a:smile: :100:"],
  ["emoticons", ":) :-) ;) :D 8-) B-) x-) o:) O:-) 0:) >:( ]:) ,:) :,:) :'( :s :$ <3 </3 <\\3 :/ :P :* :| :o :@"],
  ["emoticons next to marks", "*:) (:D) _;) [:P] `:o` ~:s~ a:) :)b"],
  ["colons in Swedish", "SVT:s och EU:s beslut kl. 8-10: se s. 3:5"],
  ["headings", "# rubrik\n## rubrik\n###### sex\n#\n#hashtag"],
  ["thematic breaks", "---\n\n- - -\n\n-- -\n\n***\n\n* * *\n\n___\n\n_ _ _\n\n-\t-\t-"],
  ["setext underlines", "Rubrik\n===\n\nRubrik\n---\n\nRubrik\n-\n\nRubrik\n="],
  ["list items", "- punkt\n+ punkt\n* punkt\n1. ett\n2) två\n123456789. lång\n-\n+\n1."],
  ["an empty item first", "-\n\n+\n\n1)"],
  ["task items", "- [ ] uppgift\n- [x] klar\n[ ] ensam"],
  ["quotes", "> citat\n>citat\n> - > # djupt"],
  ["code", "```js\nx\n```\n\n~~~\nx\n~~~\n\n`kod` ``a``"],
  ["HTML", "<b>fet</b> <!-- kommentar --> <br>\n\n<div>\nx\n</div>\n\n<script>x</script>"],
  ["links and images", "[text](https://vokt.se) ![bild](a.png) [a][b] [c]"],
  ["a reference definition", "[a]: https://vokt.se\n\n[a]"],
  ["footnotes", "Se[^1]\n\n[^1]: fotnot"],
  ["tables", "a | b\n--|--\n1 | 2\n\n| a |\n|---|"],
  ["emphasis", "*a* _b_ **c** __d__ ~~e~~ ~f~ ==g== ^h^ snake_case_name"],
  ["backslashes", "slut med backslash\\\na\\*b \\\\"],
  ["a hard break", "rad med två blanksteg  \nnästa"],
  ["mathematics", "$x$ och $$y$$"],
  ["other line ends", "a\r\n# b\r- c\r\n    d"],
  ["almost an address", "xhttps://vokt.se https:// www. @vokt.se eva@ eva@vokt"],
  ["an address in angle brackets", "<https://vokt.se/a_b> <eva@vokt.se>"],
  ["an address run into another", "%C3%A5eva@vokt.se@ a@b@vokt.se"],
];

describe("meeting text in Markdown", () => {
  for (const flavour of flavourNames) {
    for (const context of contexts) {
      it.each(markupText)(`shows %s as text in a ${context.name} (${flavour})`, (_name, text) => {
        expectShownAsText(text, context, flavour);
      });
    }
  }

  // Bare addresses, and the links they must make in both flavours.
  const addresses: [string, string, string[]][] = [
    ["underscore and equals", "Se https://vokt.se/a_b?id=5.", ["https://vokt.se/a_b?id=5"]],
    [
      "parentheses",
      "(https://sv.wikipedia.org/wiki/A_(b)) och (https://vokt.se/x)",
      ["https://sv.wikipedia.org/wiki/A_(b)", "https://vokt.se/x"],
    ],
    ["marks in the path", "https://vokt.se/~eva/*a*/a=b&c=d|e", ["https://vokt.se/~eva/*a*/a=b&c=d|e"]],
    ["an entity at the end", "https://vokt.se/a&amp;", ["https://vokt.se/a"]],
    ["an emoji name in the path", "https://vokt.se/:smile:/x", ["https://vokt.se/:smile:/x"]],
    ["escaped bytes", "https://vokt.se/%C3%A5?q=a%20b", ["https://vokt.se/%C3%A5?q=a%20b"]],
    ["an international name", "https://xn--sknetrafiken-ucb.se/", ["https://xn--sknetrafiken-ucb.se/"]],
    ["a www address", "www.vokt.se/a_b~c, sedan", ["www.vokt.se/a_b~c"]],
    ["an e-mail address", "mejla eva_1.b+x@vokt.se!", ["eva_1.b+x@vokt.se"]],
    ["an international e-mail domain", "eva@xn--sknetrafiken-ucb.se", ["eva@xn--sknetrafiken-ucb.se"]],
    [
      "after marks",
      "*https://vokt.se/a* _www.vokt.se_ ~eva@vokt.se~",
      ["https://vokt.se/a", "www.vokt.se", "eva@vokt.se"],
    ],
    [
      "at the start of a line",
      "https://vokt.se\nwww.vokt.se\n    eva@vokt.se",
      ["https://vokt.se", "www.vokt.se", "eva@vokt.se"],
    ],
    ["after text in capitals", "HTTPS://VOKT.SE/A_B", ["HTTPS://VOKT.SE/A_B"]],
  ];

  for (const flavour of flavourNames) {
    for (const context of contexts.filter((c) => c.name !== "speaker's name")) {
      it.each(addresses)(`keeps an address with %s one link in a ${context.name} (${flavour})`, (_n, text, shown) => {
        const root = expectShownAsText(text, context, flavour);
        expect(links(root)).toEqual(shown);
      });
    }
  }

  it("writes an address's characters as they are", () => {
    expect(escapeMarkdown("Se https://vokt.se/a_b?id=5.")).toBe("Se <https://vokt.se/a_b?id=5>.");
    expect(escapeMarkdown("mejla eva_1@vokt.se")).toBe("mejla <eva_1@vokt.se>");
    expect(escapeMarkdown("www.vokt.se/a_b")).toBe("[www.vokt.se/a\\_b](<http://www.vokt.se/a_b>)");
  });

  it("keeps a speaker's name on one line next to its strong marks", () => {
    const markdown = renderMarkdown([{ kind: "turn", label: "  Eva\n Berg ", text: "hej" }]);
    expect(markdown).toBe("**Eva Berg:** hej\n");
  });

  // Random text from pieces that are markup somewhere, with a fixed seed so that a failure repeats.
  // Thousands of renders take seconds alone and much longer beside the other files on a loaded
  // machine, hence the time limit of its own.
  it("shows random text of markup pieces as that text", () => {
    const pieces = [
      "a",
      "bo",
      "å",
      " ",
      "  ",
      "\t",
      "\n",
      "\n\n",
      "#",
      "##",
      ">",
      "-",
      "+",
      "*",
      "_",
      "`",
      "~",
      "=",
      "|",
      "[",
      "]",
      "(",
      ")",
      "!",
      "<",
      "&",
      "&copy;",
      "&#169;",
      ";",
      ":",
      ":smile:",
      ":)",
      "8-)",
      "o",
      "D",
      "\\",
      "$",
      "1.",
      "2)",
      "    ",
      "https://vokt.se/a_b",
      "www.vokt.se",
      "eva@vokt.se",
      "%C3%A5",
      "xn--",
      "@",
      ".",
      ",",
      "'",
      '"',
      "\r\n",
      "\u00a0",
      "é",
      "^",
      "{",
      "}",
    ];
    let seed = 35;
    const random = () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    for (let sample = 0; sample < 3000; sample++) {
      let text = "";
      const length = 1 + Math.floor(random() * 14);
      for (let i = 0; i < length; i++) text += pieces[Math.floor(random() * pieces.length)];
      for (const flavour of flavourNames) {
        for (const context of contexts) expectShownAsText(text, context, flavour);
      }
    }
  }, 300_000);
});
