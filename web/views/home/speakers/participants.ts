import { useHomeViewStore } from "../homeViewStore";
import { persistSpeakerData } from "./persistSpeakerData";

// Adds a name to who takes part; a blank name or one already listed changes nothing.
export function addParticipant(text: string): void {
  const name = text.trim();
  const view = useHomeViewStore.getState();
  if (name === "" || view.participants.includes(name)) return;
  const participants = [...view.participants, name];
  view.setParticipants(participants);
  void persistSpeakerData(view.names, participants);
}

export function removeParticipant(name: string): void {
  const view = useHomeViewStore.getState();
  const participants = view.participants.filter((p) => p !== name);
  view.setParticipants(participants);
  void persistSpeakerData(view.names, participants);
}
