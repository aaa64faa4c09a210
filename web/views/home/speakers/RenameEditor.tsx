import { useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { canonicalSpeaker } from "../../../cloud/speakerMap";
import { Button } from "../../../ui/Button";
import { displayLabel, speakerName } from "../../../transcript/transcriptText";
import { useHomeViewStore } from "../homeViewStore";
import { useHomeDerived } from "../useHomeDerived";
import { mergeOffered, mergeSpeakers, otherSpeakers } from "./mergeSpeakers";
import { useAnchoredPosition } from "./anchoredPosition";
import { closeRename, useRenameEditorStore } from "./renameEditorStore";
import { saveRename } from "./saveRename";

const smallButton =
  "rounded-md border border-line bg-paper px-2 py-0.5 text-xs text-ink hover:bg-paper-dim disabled:opacity-50";

function MergeChoices({ speaker }: { speaker: string }) {
  const derived = useHomeDerived();
  const source = useHomeViewStore((s) => s.transcriptSource);
  const names = useHomeViewStore((s) => s.names);
  const merging = useHomeViewStore((s) => s.merging);
  const key = canonicalSpeaker(speaker);
  const others = mergeOffered(derived, source) ? otherSpeakers(derived.displayTurns, key) : [];
  if (others.length === 0) return null;
  const current = speakerName(speaker, names);
  return (
    <span className="mt-2 block">
      <span className="block text-xs text-ink-muted">Samma röst? Slå ihop med:</span>
      <span className="mt-1 flex flex-wrap gap-1">
        {others.map((other) => {
          const label = names[other] || displayLabel(other);
          return (
            <button
              key={other}
              type="button"
              className={smallButton}
              disabled={merging}
              title={`Alla "${current}"-turer blir "${label}"`}
              onClick={() => void mergeSpeakers(speaker, other)}
            >
              {label}
            </button>
          );
        })}
      </span>
    </span>
  );
}

// The editor under a speaker label: a name field, the participants to pick from, the speakers
// this one can be merged with, and "Avbryt" / "Spara". The layer behind it closes it on a click.
export function RenameEditor({ speaker, anchor }: { speaker: string; anchor: HTMLElement | null }) {
  const position = useAnchoredPosition(anchor);
  const text = useRenameEditorStore((s) => s.text);
  const setText = useRenameEditorStore((s) => s.setText);
  const participants = useHomeViewStore((s) => s.participants);
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);

  // The current name comes selected, so typing replaces it and an arrow key mends it in place.
  useLayoutEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  // However the editor closes, the focus goes back to the label that opened it (still in the page
  // while the editor is taken away), not to the start of the page.
  useLayoutEffect(
    () => () => {
      const focused = document.activeElement;
      const lost = focused === null || focused === document.body || box.current?.contains(focused) === true;
      if (lost && anchor?.isConnected) anchor.focus({ preventScroll: true });
    },
    [anchor],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      saveRename(speaker);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closeRename();
    }
  };

  return createPortal(
    <>
      <div className="fixed inset-0 z-40" data-testid="rename-backdrop" aria-hidden="true" onClick={closeRename} />
      <div
        ref={box}
        role="dialog"
        aria-label="Namnge talaren"
        style={position}
        className="z-50 block w-64 rounded-lg border border-line bg-paper p-3 text-sm font-normal shadow-lg"
      >
        <input
          ref={field}
          type="text"
          value={text}
          placeholder={`Namn för "${displayLabel(speaker)}"`}
          className="w-full rounded-md border border-line bg-paper px-2 py-1 text-sm text-ink focus:outline-none focus:ring-2 focus:ring-brand"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {participants.length > 0 && (
          <span className="mt-2 flex flex-wrap gap-1">
            {participants.map((name) => (
              <button key={name} type="button" className={smallButton} onClick={() => setText(name)}>
                {name}
              </button>
            ))}
          </span>
        )}
        <MergeChoices speaker={speaker} />
        <span className="mt-3 flex justify-end gap-2">
          <Button variant="outline" size="sm" className="h-7" onClick={closeRename}>
            Avbryt
          </Button>
          <Button size="sm" className="h-7" onClick={() => saveRename(speaker)}>
            Spara
          </Button>
        </span>
      </div>
    </>,
    document.body,
  );
}
