import { Users, X } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import { useHomeViewStore } from "../homeViewStore";
import { afterPointerRelease, watchPointer } from "./afterPointerRelease";
import { addParticipant, removeParticipant } from "./participants";

const hintWithMinutes = "Namnen skickas med texten när du skapar ett protokoll, så att det kan föreslå vem som talar.";
const hintWithoutMinutes =
  "Namnen används som snabbval när du namnger en talare. Förslag med protokollet är avstängt i Inställningar.";

// Who takes part: names to pick when naming a speaker, and hints for the minutes.
export function ParticipantsRow() {
  const participants = useHomeViewStore((s) => s.participants);
  const withMinutes = useSettingsStore((s) => s.nameSpeakersWithProtocol);
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  useEffect(watchPointer, []);

  const add = () => {
    addParticipant(text);
    setText("");
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      add();
    }
  };

  return (
    <div className="mb-4" data-testid="participants-row">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <Users className="size-4 text-ink-muted" aria-hidden="true" />
        <label htmlFor="participants-input" className="text-ink-soft">
          Vilka är med?
        </label>
        {participants.map((name) => (
          <span
            key={name}
            className="inline-flex items-center gap-1 rounded-full bg-paper-dim px-2 py-0.5 text-xs text-ink"
          >
            {name}
            <button
              type="button"
              title="Ta bort"
              aria-label="Ta bort"
              className="rounded-full text-ink-muted hover:text-ink"
              onClick={() => removeParticipant(name)}
            >
              <X className="size-3" aria-hidden="true" />
            </button>
          </span>
        ))}
        <input
          id="participants-input"
          type="text"
          value={text}
          placeholder="Lägg till namn…"
          className="min-w-32 flex-1 bg-transparent text-sm text-ink placeholder:text-ink-muted focus:outline-none"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => setFocused(true)}
          onBlur={() =>
            afterPointerRelease(() => {
              setFocused(false);
              add();
            })
          }
        />
      </div>
      {focused && <p className="mt-1 text-xs text-ink-muted">{withMinutes ? hintWithMinutes : hintWithoutMinutes}</p>}
    </div>
  );
}
