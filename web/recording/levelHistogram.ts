// A logarithmic histogram of levels: 20 bins per decade from 10^-6 to 1.

export class LevelHistogram {
  static readonly BINS = 120;
  readonly bins: number[] = new Array<number>(LevelHistogram.BINS).fill(0);
  count = 0;
  max = 0;

  static binOf(value: number): number {
    if (value <= 1e-6) return 0;
    return Math.min(LevelHistogram.BINS - 1, Math.floor((Math.log10(value) + 6) * 20));
  }

  add(value: number): void {
    if (!Number.isFinite(value) || value < 0) return;
    this.count += 1;
    if (value > this.max) this.max = value;
    const bin = LevelHistogram.binOf(value);
    this.bins[bin] = (this.bins[bin] ?? 0) + 1;
  }

  // The upper edge of the bin where the rank is reached, capped at the largest value seen.
  quantile(q: number): number {
    if (this.count === 0) return 0;
    const rank = Math.max(1, Math.ceil(q * this.count));
    let sum = 0;
    for (let bin = 0; bin < LevelHistogram.BINS; bin++) {
      sum += this.bins[bin] ?? 0;
      if (sum >= rank) return Math.min(this.max, 10 ** ((bin + 1) / 20 - 6));
    }
    return this.max;
  }
}
