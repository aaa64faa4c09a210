// Synthetic meetings of a given length: about 1,000 speaker turns an hour, Swedish text of
// varying length, and minutes.
import type { ExportMeeting } from "../../web/export/exportTypes";

const words =
  "vi behöver se över budgeten för nästa kvartal och planera personalen så att projektet håller tidplanen " +
  "jag tycker att förslaget är bra men vi måste prata med ekonomi först om kostnaderna för lokalen och resorna";
const vocabulary = words.split(" ");
const speakers = ["Du", "Mötet", "Anna Åberg", "Örjan Ek"];

function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

export function meetingOfHours(hours: number, seed = 1, start = Date.UTC(2025, 2, 3, 9)): ExportMeeting {
  const random = seeded(seed);
  const lines = Array.from({ length: Math.round(hours * 1000) }, (_, index) => {
    const length = 3 + Math.floor(random() * 24);
    const text = Array.from({ length }, () => vocabulary[Math.floor(random() * vocabulary.length)]).join(" ");
    return { label: speakers[index % speakers.length]!, text: `${text.charAt(0).toUpperCase()}${text.slice(1)}.` };
  });
  return {
    createdAt: new Date(start + seed * 86_400_000).toISOString(),
    lines,
    analysis: {
      summary: "Mötet gick igenom budgeten, personalen och tidplanen för nästa kvartal.",
      decisions: ["Budgeten godkänns", "Projektet fortsätter enligt plan", "Nästa möte hålls på fredag"],
      actions: ["Anna tar fram kostnader", "Örjan bokar lokalen", "Alla läser förslaget"],
    },
  };
}
