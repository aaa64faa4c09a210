// A document that a renderer makes once before the first export, so that its fonts, packer and
// code paths are ready when the user's export comes; the result is thrown away.
import type { ExportBlock } from "./exportTypes";

export const preparationBlocks: readonly ExportBlock[] = [
  { kind: "title", text: "Möte" },
  { kind: "heading", level: 1, text: "Transkription" },
  { kind: "turn", label: "Du", text: "Förberedelse av exporten." },
  { kind: "heading", level: 2, text: "Beslut" },
  { kind: "bullet", text: "Inget." },
];
