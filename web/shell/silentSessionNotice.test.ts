// A silent recording's two notices: the one of the session's outcome, never both.
import { describe, expect, it } from "vitest";
import { createSilentSessionNotice, SILENT_NOTICE_HOLD_MS } from "./silentSessionNotice";

const silent =
  "Inspelningen innehåller inget ljud. Kontrollera att rätt mikrofon är vald i Inställningar och att den inte är avstängd — inspelningen sparas, men den går inte att transkribera.";

function notices() {
  const shown: string[] = [];
  const timers = new Map<number, () => void>();
  let next = 0;
  const notice = createSilentSessionNotice({
    show: (text) => void shown.push(text),
    setTimer: (run, ms) => {
      expect(ms).toBe(SILENT_NOTICE_HOLD_MS);
      timers.set(++next, run);
      return next;
    },
    clearTimer: (timer) => void timers.delete(timer as number),
  });
  const expire = () => [...timers.values()].forEach((run) => run());
  return { notice, shown, timers, expire };
}

describe("the silent-session notice", () => {
  it("is dropped when the recording is discarded, and shown when it is kept", () => {
    const discarded = notices();
    expect(discarded.notice.hold(silent)).toBe(true);
    discarded.notice.discarded();
    discarded.expire();
    expect(discarded.shown).toEqual([]);

    const kept = notices();
    kept.notice.hold(silent);
    expect(kept.shown).toEqual([]);
    kept.notice.kept();
    kept.notice.kept();
    kept.expire();
    expect(kept.shown).toEqual([silent]);
    expect(kept.timers.size).toBe(0);
  });

  it("shows after its wait when no outcome comes; other audio errors are not held", () => {
    const late = notices();
    late.notice.hold(silent);
    late.expire();
    expect(late.shown).toEqual([silent]);
    late.notice.discarded();
    expect(late.shown).toEqual([silent]);
    expect(late.notice.hold("Mikrofonen kunde inte öppnas.")).toBe(false);
    expect(late.timers.size).toBe(0);
  });
});
