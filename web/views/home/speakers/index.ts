// Speaker naming in the home view: the labels with their rename editor, the participants
// row, merging, identification and the storing of the names.
export { SpeakerLabel, type SpeakerLabelProps } from "./SpeakerLabel";
export { ParticipantsRow } from "./ParticipantsRow";
export { useSpeakerNamesSync } from "./useSpeakerNamesSync";
export { persistSpeakerData } from "./persistSpeakerData";
export { applySuggestedNames, type SuggestedNamesOutcome } from "./applySuggestedNames";
export { jobTurns, viewTurnsForNaming, type NamingTurnInView } from "./namingTurns";
export { identifySpeakersInView, nameSpeakersAgain, nameSpeakersAgainOffered } from "./identifySpeakersInView";
export { mergeSpeakers, mergeOffered } from "./mergeSpeakers";
export { nameJobSpeakersAnew } from "./nameJobSpeakersAnew";
