// Turns the live separation's speaker start and end messages into labelled turns.

export interface LiveTurn {
  start: number;
  end: number;
  speaker: string;
  channel: "right";
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// One per recording. A speaker id of the service is known per socket, so the same id on a later
// socket gets a new number.
export class DiarizationTurnTracker {
  readonly labels = new Map<string, string>();
  readonly openStarts = new Map<string, number>();
  readonly turns: LiveTurn[] = [];
  next = 1;
  // Recording time of the first frame's start, in seconds; added to every turn time so the
  // turns meet the segments, whose times count from the start of the recording.
  timeBase = 0;

  setTimeBase(seconds: number): void {
    this.timeBase = seconds;
  }

  labelFor(key: string): string {
    let label = this.labels.get(key);
    if (label === undefined) {
      label = `MÖTET ${this.next}`;
      this.next += 1;
      this.labels.set(key, label);
    }
    return label;
  }

  // True when the message finished a turn.
  onEvent(message: unknown, socketNumber: number, offset: number): boolean {
    if (!isObject(message) || !isObject(message.data)) return false;
    const { speaker, timestamp } = message.data;
    if (typeof speaker !== "string" || typeof timestamp !== "number" || !Number.isFinite(timestamp)) return false;
    const key = `${socketNumber}:${speaker}`;
    const time = this.timeBase + offset + timestamp;
    if (message.type === "diarization_speaker_start") {
      this.labelFor(key);
      this.openStarts.set(key, time);
      return false;
    }
    if (message.type !== "diarization_speaker_end") return false;
    const start = this.openStarts.get(key);
    if (start === undefined) return false;
    this.openStarts.delete(key);
    if (time <= start) return false;
    this.turns.push({ start, end: time, speaker: this.labelFor(key), channel: "right" });
    return true;
  }

  getTurns(): LiveTurn[] {
    return [...this.turns];
  }
}
