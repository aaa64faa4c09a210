import { toast } from "sonner";
import { captureEvent, reportError } from "../../../analytics/telemetry";
import { identifySpeakers } from "../../../cloud/api";
import { errorSlug, isUnauthorized } from "../../../cloud/errors";
import { namesFromNaming } from "../../../cloud/speakerMap";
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
  const message = error instanceof Error ? error.message : error == null ? "" : String(error);
  if (isUnauthorized(error)) {
    useAuthStore.getState().clearSession();
    reportError("unauthorized", "Din session är inte längre giltig. Logga in igen.", extra);
    return;
  }
  // The service's own refusal already begins with the prefix.
  const text = message.startsWith(failurePrefix) ? message : `${failurePrefix}${message || "Okänt fel"}`;
  reportError(errorSlug(error), text, extra);
}

type Identify = (
  turns: NamingTurnInView[],
  participants: string[],
  names: NamesMap,
  autoKeys: string[],
  silent: boolean,
) => Promise<void>;

// The identification of one page (a test makes a fresh one). A silent identification after a
// cloud result may run beside one the user asked for; the busy flag stays until the last one ends.
export function createSpeakerIdentification(): { identify: Identify } {
  let running = 0;

  // Asks the cloud service who speaks and names the speakers the user has not named. Silent
  // mode (after a cloud result) shows only its success. The names it finds are applied only
  // while the recording it asked about is still shown.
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
    running += 1;
    useHomeViewStore.getState().setIdentifying(true);
    if (!silent) captureEvent("speakers_identify_requested", {});
    try {
      const answer = await identifySpeakers(turns, participants, token);
      if (!owner.current()) {
        console.info("Talaridentifieringens svar gällde en inspelning som inte längre visas.");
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
      running -= 1;
      useHomeViewStore.getState().setIdentifying(running > 0);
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
