import type { AnalysisRecord } from "../../stores/types";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item) => item != null).map((item) => String(item)) : [];

// The minutes as the pane shows them, read leniently: whatever came from the library or the
// cloud service, a summary text and two lists of texts. Anything that is not an object shows
// no minutes rather than breaking the pane.
export function shownMinutes(analysis: AnalysisRecord | null | undefined): AnalysisRecord | null {
  const value: unknown = analysis;
  if (!isObject(value)) return null;
  return {
    summary: typeof value.summary === "string" ? value.summary : "",
    decisions: texts(value.decisions),
    actions: texts(value.actions),
  };
}
