// Meetings for the exported-file checks: Swedish text, characters the PDF fonts lack, a long
// word, text with line breaks and control characters, and enough turns to fill pages.
import type { ExportMeeting } from "../../../web/export/exportTypes";

export const longWord = `https://example.com/${"mycket-lang-adress-".repeat(8)}slut`;

export const swedishMeeting: ExportMeeting = {
  createdAt: "2025-03-03T13:05:00Z",
  fallbackTitle: "session_1712",
  lines: [
    { label: "Du", text: "Hej allihop. Vi börjar med budgeten för året, är ni redo?" },
    { label: "Anna Ölund", text: "Ja, återkommer om\tlokalen: Łódź ligger långt bort 🎉." },
    { label: null, text: `Länken är ${longWord} och inget annat.` },
    { label: "Bo_1", text: "Rad ett\nrad två\u0007 med klocka\u0000." },
  ],
  analysis: {
    summary: "Mötet gick igenom budgeten.\nÅrets mål står fast.",
    decisions: ["Budgeten godkänns", "Nästa möte på fredag"],
    actions: ["Anna skickar förslaget", "Bo bokar lokalen"],
  },
};

export const transcriptOnlyMeeting: ExportMeeting = {
  createdAt: "2025-03-04T08:30:00Z",
  lines: [{ label: "Mötet", text: "Bara transkription här, ingen sammanfattning." }],
  analysis: null,
};

export const minutesOnlyMeeting: ExportMeeting = {
  createdAt: "2025-03-05T09:00:00Z",
  lines: [],
  analysis: { summary: "Endast protokoll.", decisions: ["Ett beslut"], actions: [] },
};

const sentence = "Det här är en mening om ekonomi, personal och planering för kvartalet som kommer";

export function pagesOfTurns(createdAt: string, turns: number): ExportMeeting {
  return {
    createdAt,
    analysis: null,
    lines: Array.from({ length: turns }, (_, index) => ({
      label: index % 2 === 0 ? "Du" : "Mötet",
      text: `Tur ${index + 1}. ${sentence}. ${sentence}.`,
    })),
  };
}
