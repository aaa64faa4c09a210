// The time line of live separation: frames counted from its start, the offset of each socket,
// and where the first frame lies in the recording.

export const FRAME_SECONDS = 0.1;

export class LiveTimeline {
  frames = 0;
  offset = 0;
  // Recording time at which the first frame's audio began, or null before the first frame.
  timeBase: number | null = null;

  // Counts one frame; gives the time base when this was the first frame.
  onFrame(recordingTimeSec: number): number | null {
    this.frames += 1;
    if (this.timeBase !== null) return null;
    this.timeBase = Math.max(0, recordingTimeSec - FRAME_SECONDS);
    return this.timeBase;
  }

  // A socket opened: its messages count from the frames received so far.
  socketOpened(): number {
    this.offset = this.frames * FRAME_SECONDS;
    return this.offset;
  }

  get elapsedSec(): number {
    return Math.round(this.frames * FRAME_SECONDS);
  }
}
