// "Skapa protokoll" and "Analysera igen": minutes of the shown transcript, with names for its
// speakers when the service is asked to suggest them.
import { toast } from "sonner";
import { markErrorThisSession } from "../../../analytics/feedbackSession";
import { telemetryEvents } from "../../../analytics/telemetry";
import { analysisRecordJson } from "../../../cloud/jobResult";
import type { Analysis, NamingRequest } from "../../../cloud/types";
import { callNative } from "../../../native/commands";
import { beginMeetingTask } from "../../../stores/meetingWork";
import type { AnalysisRecord, Recording } from "../../../stores/types";
import { useAppStore } from "../../../stores/useAppStore";
import { getToken } from "../../../stores/useAuthStore";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import { useTranscriptionStore } from "../../../stores/useTranscriptionStore";
import { analysisText, forgetCloudJob, reanalysisKeys, runReanalysis } from "../../transcriptActions";
import { useHomeViewStore } from "../homeViewStore";
import { applySuggestedNames, viewTurnsForNaming, type SuggestedNamesOutcome } from "../speakers";
import { readHomeDerived } from "../useHomeDerived";
import { takeViewOwner, type ViewOwner } from "../viewOwner";
import { reportAnalysisError } from "./reportAnalysisError";
import { patchShownRecording } from "../../../stores/shownRecording";

export const MINUTES_TEXTS = {
  offline: "Denna funktion kräver internetanslutning.",
  noToken: "Kunde inte hämta autentiseringstoken. Logga in igen.",
  namesSuggested: (n: number) => `Föreslog namn på ${n} talare. Klicka på ett namn för att ändra.`,
  cloudCopyGone: "Molnkopian finns inte längre, så analysen gjordes på texten på den här datorn.",
} as const;

const TEMPLATE = "general";

function minutesOf(raw: Analysis): AnalysisRecord {
  return {
    summary: raw.summary ?? "",
    decisions: raw.key_decisions ?? [],
    actions: raw.action_items ?? [],
    template_used: raw.template_used ?? TEMPLATE,
  };
}

// Turns and participants sent along so that the service suggests names, when asked for.
function namingHints(hasSpeakerTurns: boolean): NamingRequest | undefined {
  if (!useSettingsStore.getState().nameSpeakersWithProtocol || !hasSpeakerTurns) return undefined;
  const turns = viewTurnsForNaming();
  if (turns.length === 0) return undefined;
  return { turns, participantHints: [...useHomeViewStore.getState().participants] };
}

// The minutes go to the row the request was made for, and to the view while it still shows it.
async function storeMinutes(
  owner: ViewOwner,
  shown: Recording,
  minutes: AnalysisRecord,
  cloudJobGone: boolean,
): Promise<void> {
  const json = analysisRecordJson(minutes);
  await callNative("save_analysis_to_db", { id: shown.id, analysis: json, template: TEMPLATE });
  const forgotten = cloudJobGone ? await forgetCloudJob(shown.id) : null;
  if (owner.current()) {
    patchShownRecording(shown.id, { analysis_json: json, ai_template_used: TEMPLATE, ...(forgotten ?? {}) });
  }
}

// Takes the names the minutes suggested and tells how many were taken.
async function takeSuggestedNames(raw: Analysis, owner: ViewOwner): Promise<SuggestedNamesOutcome> {
  const outcome = await applySuggestedNames(raw, "protocol", owner);
  if (outcome.applied > 0) toast.success(MINUTES_TEXTS.namesSuggested(outcome.applied));
  return outcome;
}

export async function createMinutes(): Promise<void> {
  if (useTranscriptionStore.getState().isProcessing) return;
  const app = () => useAppStore.getState();
  if (!app().isOnline) {
    toast.error(MINUTES_TEXTS.offline);
    return;
  }
  const token = getToken();
  if (!token) {
    toast.error(MINUTES_TEXTS.noToken);
    return;
  }
  const owner = takeViewOwner();
  const shown = app().activeJob;
  const derived = readHomeDerived();
  telemetryEvents.analysisRequested("manual");
  const ended = beginMeetingTask(owner.key, "minutes");
  try {
    const naming = namingHints(derived.hasSpeakerTurns);
    const cloudSync = useSettingsStore.getState().cloudSync;
    const { raw, cloudJobGone } = await runReanalysis({
      cloudJobId: shown?.cloud_job_id ?? null,
      cloudSync,
      fullText: analysisText(shown, derived.shownSegments),
      templateId: TEMPLATE,
      token,
      keys: reanalysisKeys,
      ...(naming ? { naming } : {}),
    });
    const minutes = minutesOf(raw);
    if (owner.current()) {
      app().setAnalysisData(minutes);
      app().setUploadedJobId(null);
    }
    if (shown) await storeMinutes(owner, shown, minutes, cloudJobGone);

    const namesAnswered = naming !== undefined && Object.hasOwn(raw, "speaker_map");
    const names =
      namesAnswered && owner.current() ? await takeSuggestedNames(raw, owner) : { applied: 0, groupsApplied: 0 };
    telemetryEvents.analysisCompleted(
      "manual",
      namesAnswered
        ? {
            names_applied: names.applied,
            groups_applied: names.groupsApplied,
            hint_count: naming.participantHints.length,
          }
        : undefined,
    );
    if (cloudJobGone) toast.info(MINUTES_TEXTS.cloudCopyGone);
    if (owner.current()) app().setTemplateId(TEMPLATE);
  } catch (error) {
    console.error("Protokollet kunde inte skapas:", error);
    telemetryEvents.analysisFailed(error, "manual");
    markErrorThisSession();
    reportAnalysisError(error);
  } finally {
    ended();
  }
}
