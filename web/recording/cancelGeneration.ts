// The filter of local transcript text: after a cancel, text of recogniser runs started before it
// is dropped, also when it arrives late; the next recording's text (a higher generation) passes.
export class CancelGeneration {
  lowestAccepted = 0;
  highestSeen = -1;
  cancelling = false;

  beginCancel(): void {
    this.cancelling = true;
  }

  finishCancel(generation?: number | null): void {
    const target = typeof generation === "number" ? generation : this.highestSeen + 1;
    this.lowestAccepted = Math.max(this.lowestAccepted, target);
    this.cancelling = false;
  }

  accept(generation?: unknown): boolean {
    if (this.cancelling) return false;
    if (typeof generation !== "number" || !Number.isFinite(generation)) return true;
    if (generation < this.lowestAccepted) return false;
    this.highestSeen = Math.max(this.highestSeen, generation);
    return true;
  }
}

// The page's one filter.
export const cancelGeneration = new CancelGeneration();
