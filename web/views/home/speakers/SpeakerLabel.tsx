import { useState } from "react";
import { useHomeViewStore } from "../homeViewStore";
import { speakerName } from "../../../transcript/transcriptText";
import { cn } from "../../../ui/cn";
import { focusRing } from "../../../ui/Button";
import { RenameEditor } from "./RenameEditor";
import { startRename, useRenameEditorStore } from "./renameEditorStore";

export interface SpeakerLabelProps {
  // The display turn's index and its raw speaker label.
  turnIndex: number;
  speaker: string;
  // The text colour classes of the speaker (chosen by the home view).
  className: string;
}

// A turn's speaker label: a click opens the rename editor under it.
export function SpeakerLabel({ turnIndex, speaker, className }: SpeakerLabelProps) {
  const name = useHomeViewStore((s) => speakerName(speaker, s.names));
  const open = useRenameEditorStore((s) => s.openTurn === turnIndex);
  const [button, setButton] = useState<HTMLButtonElement | null>(null);
  return (
    <>
      <button
        ref={setButton}
        type="button"
        title="Namnge talaren"
        className={cn("rounded-sm font-semibold hover:underline", focusRing, className)}
        onClick={() => startRename(turnIndex, speaker)}
      >
        {name}:
      </button>
      {open && <RenameEditor speaker={speaker} anchor={button} />}
    </>
  );
}
