// A document that a renderer makes once before the first export, so that its fonts, packer and
// code paths are ready (and compiled hot) when the user's export comes; the result is thrown
// away. A few hundred turns of ordinary length: enough for the engine to optimise the loops that
// a long meeting runs, little enough to be done while the user still makes a choice.
import type { ExportBlock } from "./exportTypes";

const sentence = "Vi går igenom budgeten för nästa kvartal och planerar personalen så att tidplanen håller.";

export const preparationBlocks: readonly ExportBlock[] = [
  { kind: "title", text: "Möte" },
  { kind: "heading", level: 1, text: "Transkription" },
  ...Array.from({ length: 300 }, (_, index): ExportBlock => ({
    kind: "turn",
    label: index % 2 === 0 ? "Du" : "Mötet",
    text: sentence.repeat(1 + (index % 3)),
  })),
  { kind: "heading", level: 1, text: "Protokoll" },
  { kind: "heading", level: 2, text: "Sammanfattning" },
  { kind: "paragraph", text: sentence },
  { kind: "heading", level: 2, text: "Beslut" },
  { kind: "bullet", text: "Budgeten godkänns." },
];
