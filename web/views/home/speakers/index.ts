// Speaker naming in the home view: the labels with their rename editor, the participants
// row, merging, identification and the storing of the names.
export { SpeakerLabel, type SpeakerLabelProps } from "./SpeakerLabel";
export { ParticipantsRow } from "./ParticipantsRow";
export { useSpeakerNamesSync } from "./useSpeakerNamesSync";
export {
  identifySpeakersInView,
  jobTurns,
  nameSpeakersAgain,
  nameSpeakersAgainOffered,
  persistSpeakerData,
  viewTurnsForNaming,
  type NamingTurnInView,
} from "./speakerNaming";
