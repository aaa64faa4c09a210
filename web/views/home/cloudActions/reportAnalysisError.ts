import { toast } from "sonner";
import { reportError } from "../../../analytics/telemetry";
import { errorSlug, isAnalyzeHttpError } from "../../../cloud/errors";

export const ANALYSIS_ERROR_TEXTS = {
  tooLong: "Texten är för lång för ett protokoll.",
  noText: "Det finns ingen text att skapa ett protokoll av.",
  badRequestPrefix: "Kunde inte skapa protokollet: ",
  inProgress: "Protokollet skapas redan. Försök igen om en stund.",
  conflict: "Kunde inte skapa protokollet. Försök igen.",
  other: "Kunde inte uppdatera analys.",
} as const;

const extra = { action: "analysis" };

// What the user is told when a minutes request failed, by the status the service answered.
export function reportAnalysisError(error: unknown): void {
  if (isAnalyzeHttpError(error)) {
    if (error.status === 413) {
      reportError("file_too_large", ANALYSIS_ERROR_TEXTS.tooLong, extra);
      return;
    }
    if (error.status === 400) {
      const noText = error.detail.toLowerCase().includes("ingen text");
      reportError(
        errorSlug(error),
        noText ? ANALYSIS_ERROR_TEXTS.noText : ANALYSIS_ERROR_TEXTS.badRequestPrefix + error.detail,
        extra,
      );
      return;
    }
    if (error.status === 409) {
      const inProgress = error.conflict === "request_in_progress";
      reportError(
        errorSlug(error),
        inProgress ? ANALYSIS_ERROR_TEXTS.inProgress : ANALYSIS_ERROR_TEXTS.conflict,
        extra,
      );
      return;
    }
  }
  toast.error(ANALYSIS_ERROR_TEXTS.other);
}
