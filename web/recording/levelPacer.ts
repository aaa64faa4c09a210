// What the level bars show of the levels that arrive (up to twenty pairs a second): a new pair
// at most ten times a second, and only once a bar's fill would move by a row of its pixels.
// Every change drawn costs the web view a whole frame, painted in software on many machines
// (some 20 ms of the web process and the window together under a virtual display), so a level
// that moves less than the eye can see is not drawn, and the latest pair waits for the next
// slot instead of one drawing per event.
import type { Clock, TimerHandle } from "./clock";
import { levelFill } from "./elapsed";

export const LEVEL_SHOWN_INTERVAL_MS = 100;
// The bars are 24 px high.
export const LEVEL_BAR_ROWS = 24;

export interface LevelPair {
  mic: number;
  system: number;
}

const rows = (level: number) => Math.round((levelFill(level, true) * LEVEL_BAR_ROWS) / 100);

// Whether the two pairs fill both bars to the same rows.
export function looksTheSame(a: LevelPair, b: LevelPair): boolean {
  return rows(a.mic) === rows(b.mic) && rows(a.system) === rows(b.system);
}

export class LevelPacer {
  private latest: LevelPair;
  private shownAt = Number.NEGATIVE_INFINITY;
  private timer: TimerHandle | null = null;

  constructor(
    private readonly clock: Clock,
    private shown: LevelPair,
    private readonly show: (levels: LevelPair) => void,
  ) {
    this.latest = shown;
  }

  offer(levels: LevelPair): void {
    this.latest = levels;
    if (this.timer !== null || looksTheSame(levels, this.shown)) return;
    const wait = this.shownAt + LEVEL_SHOWN_INTERVAL_MS - this.clock.now();
    if (wait <= 0) {
      this.flush();
      return;
    }
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.flush();
    }, wait);
  }

  stop(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  // The latest pair, unless it came back to what is shown while it waited.
  private flush(): void {
    if (looksTheSame(this.latest, this.shown)) return;
    this.shown = this.latest;
    this.shownAt = this.clock.now();
    this.show(this.latest);
  }
}
