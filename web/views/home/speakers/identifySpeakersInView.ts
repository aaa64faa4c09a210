import { toast } from "sonner";
import { captureEvent, reportError } from "../../../analytics/telemetry";
import { identifySpeakers } from "../../../cloud/api";
import { errorSlug, isUnauthorized } from "../../../cloud/errors";
import { applySpeakerNaming, namesFromNaming, parseSpeakerMap, serializeSpeakerMap } from "../../../cloud/speakerMap";
import { storedSpeakerMap } from "../../../cloud/storedSpeakerMap";
import type { Naming } from "../../../cloud/types";
import { noticeText } from "../../../lib/noticeText";
import { callNative } from "../../../native/commands";
import { beginMeetingTask } from "../../../stores/meetingWork";
import { useAppStore } from "../../../stores/useAppStore";
import { useAuthStore } from "../../../stores/useAuthStore";
import type { NamesMap } from "../../../transcript/transcriptText";
import type { HomeDerived } from "../homeDerived";
import { useHomeViewStore } from "../homeViewStore";
import { takeViewOwner } from "../viewOwner";
import type { NamingTurnInView } from "./namingTurns";
import { viewTurnsForNaming } from "./namingTurns";
import { applySuggestedNames } from "./applySuggestedNames";

const failurePrefix = "Talaridentifiering misslyckades: ";

function reportFailure(error: unknown): void {
  const extra = { action: "identify_speakers" };
  const message = noticeText(error);
  if (isUnauthorized(error)) {
    useAuthStore.getState().clearSession();
    reportError("unauthorized", "Din session är inte längre giltig. Logga in igen.", extra);
    return;
  }
  // The service's own refusal already begins with the prefix.
  const text = message.startsWith(failurePrefix) ? message : `${failurePrefix}${message || "Okänt fel"}`;
  reportError(errorSlug(error), text, extra);
}

// The names found for a recording that is no longer shown go to its row: its stored names
// take them as the view would have (a name the user set stays); the view is left alone.
async function storeNamesOf(recordingId: number, answer: Naming): Promise<number> {
  const { data, applied } = applySpeakerNaming(
    parseSpeakerMap(await storedSpeakerMap(recordingId)),
    answer,
    "identify",
  );
  if (applied > 0)
    await callNative("save_speaker_map_to_db", { id: recordingId, speakerMap: serializeSpeakerMap(data) });
  return applied;
}

type Identify = (
  turns: NamingTurnInView[],
  participants: string[],
  names: NamesMap,
  autoKeys: string[],
  silent: boolean,
) => Promise<void>;

// The identification of one page (a test makes a fresh one); its busy state is kept per meeting.
export function createSpeakerIdentification(): { identify: Identify } {
  // Asks the cloud service who speaks and names the speakers the user has not named. Silent
  // mode (after a cloud result) shows only its success. The names it finds go to the recording
  // it asked about, and into the view only while that recording is shown.
  async function identify(
    turns: NamingTurnInView[],
    participants: string[],
    _names: NamesMap,
    _autoKeys: string[],
    silent: boolean,
  ): Promise<void> {
    const fail = (text: string) => {
      if (!silent) toast.error(text);
    };
    if (!useAppStore.getState().isOnline) return fail("Denna funktion kräver internetanslutning.");
    const token = useAuthStore.getState().getToken();
    if (!token) return fail("Kunde inte hämta autentiseringstoken. Logga in igen.");
    if (turns.length === 0) return fail("Inga talarsegment att identifiera.");

    const owner = takeViewOwner();
    const ended = beginMeetingTask(owner.key, "identify");
    if (!silent) captureEvent("speakers_identify_requested", {});
    try {
      const answer = await identifySpeakers(turns, participants, token);
      if (!owner.current()) {
        if (owner.key !== null) await storeNamesOf(owner.key, answer);
        return;
      }
      if (Object.keys(namesFromNaming(answer)).length === 0) {
        if (!silent) toast.info("Kunde inte härleda namn ur samtalet. Klicka på en etikett för att namnge manuellt.");
        return;
      }
      const { applied } = await applySuggestedNames(answer, "identify", owner);
      if (applied === 0) {
        if (!silent) toast.info("Namnen är redan satta. Klicka på en etikett för att ändra manuellt.");
        return;
      }
      toast.success(
        silent
          ? `Namngav ${applied} talare automatiskt. Klicka på ett namn för att ändra.`
          : `Identifierade ${applied} talare. Klicka på ett namn för att ändra.`,
      );
    } catch (error) {
      if (silent) console.warn("Auto-namngivning misslyckades:", error);
      else reportFailure(error);
    } finally {
      ended();
    }
  }

  return { identify };
}

const pageIdentification = createSpeakerIdentification();

export const identifySpeakersInView: Identify = (...args) => pageIdentification.identify(...args);

// "Namnge talare igen" is offered for a shown transcript with speaker turns, not while recording.
export function nameSpeakersAgainOffered(derived: HomeDerived, isRecording: boolean): boolean {
  return derived.shownSegments.length > 0 && !isRecording && derived.hasSpeakerTurns;
}

export function nameSpeakersAgain(): Promise<void> {
  const view = useHomeViewStore.getState();
  return identifySpeakersInView(viewTurnsForNaming(), view.participants, view.names, view.autoKeys, false);
}
