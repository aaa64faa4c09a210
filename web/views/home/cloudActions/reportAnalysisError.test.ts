import { beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({ reports: [] as unknown[][], toasts: [] as string[] }));
vi.mock("sonner", () => ({ toast: { error: (text: string) => seen.toasts.push(text) } }));
vi.mock("../../../analytics/telemetry", () => ({
  reportError: (...args: unknown[]) => seen.reports.push(args),
}));

import { AnalyzeHttpError, type AnalyzeConflict } from "../../../cloud/errors";
import { reportAnalysisError } from "./reportAnalysisError";

const http = (status: number, detail: string, conflict: AnalyzeConflict | null = null) =>
  new AnalyzeHttpError(
    status === 413 ? `För stort: ${detail}` : `Re-analys misslyckades: ${detail}`,
    status,
    detail,
    conflict,
  );

beforeEach(() => {
  seen.reports.length = 0;
  seen.toasts.length = 0;
});

describe("reportAnalysisError", () => {
  it.each([
    ["413", http(413, "för lång"), ["file_too_large", "Texten är för lång för ett protokoll."]],
    [
      "400 with no text",
      http(400, "Det finns INGEN TEXT här"),
      ["unknown", "Det finns ingen text att skapa ett protokoll av."],
    ],
    ["400 otherwise", http(400, "fel mall"), ["unknown", "Kunde inte skapa protokollet: fel mall"]],
    [
      "409 in progress",
      http(409, "pågår", "request_in_progress"),
      ["unknown", "Protokollet skapas redan. Försök igen om en stund."],
    ],
    [
      "409 key reused",
      http(409, "redan använd", "idempotency_key_reused"),
      ["unknown", "Kunde inte skapa protokollet. Försök igen."],
    ],
    ["409 of no known kind", http(409, "konflikt"), ["unknown", "Kunde inte skapa protokollet. Försök igen."]],
  ])("%s is reported with its code and text", (_name, error, [code, text]) => {
    reportAnalysisError(error);
    expect(seen.reports).toEqual([[code, text, { action: "analysis" }]]);
    expect(seen.toasts).toEqual([]);
  });

  it.each([
    ["a 500", http(500, "trasig")],
    ["a 401", http(401, "utgången")],
    ["a network error", new TypeError("Failed to fetch")],
    ["an answer without a summary", new Error("Omanalysen gav ingen sammanfattning.")],
    ["a thrown text", "boom"],
  ])("%s only shows the general toast", (_name, error) => {
    reportAnalysisError(error);
    expect(seen.reports).toEqual([]);
    expect(seen.toasts).toEqual(["Kunde inte uppdatera analys."]);
  });
});
