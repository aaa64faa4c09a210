import { displayLabel } from "../../transcriptText";

export interface SpeakerLabelProps {
  // The display turn's index and its raw speaker label.
  turnIndex: number;
  speaker: string;
  // The text colour classes of the speaker (chosen by the home view).
  className: string;
}

// Placeholder until the naming lands: the label without its editor.
export function SpeakerLabel({ speaker, className }: SpeakerLabelProps) {
  return <span className={className}>{displayLabel(speaker)}:</span>;
}
