import type { Capture, Clock, Log, Random } from "./clock";
import { sleepUnlessStale } from "./clock";
import { ChunkQueue, CHUNK_DRAIN_LIMIT_MS } from "./chunkQueue";
import { handleCloudChunk, type TranscribeChunk } from "./chunkRetry";
import { insertChunkSegment, readCloudChunk } from "./chunkSegments";
import { LOG } from "./recordingTexts";
import { persistableSegments, type RecordingOwner, type RecordingOwners } from "./recordingOwners";

export interface CloudStreamingSurroundings {
  owners: RecordingOwners;
  isRecording: () => boolean;
  getToken: () => string | null | undefined;
  transcribe: TranscribeChunk;
  // The owner's list changed: the store mirrors it when that recording is the one shown.
  showSegments: (owner: RecordingOwner) => void;
  setProcessing: (value: boolean) => void;
  // update_recording_segments for the recording.
  writeSegments: (
    recordingId: number,
    segments: { start_time: number; end_time: number; text: string; speaker: string }[],
  ) => Promise<unknown>;
  // The failure notice, once for a run of failures.
  reportFailure: (message: string) => void;
  capture: Capture;
  log: Log;
  clock: Clock;
  random?: Random;
}

// Cloud chunk streaming: each chunk is transcribed under the recording it arrived for, and its
// text goes into that recording's own list and, once its chunks are done, into its library row.
export class CloudStreaming {
  private readonly queue: ChunkQueue;

  constructor(private readonly s: CloudStreamingSurroundings) {
    this.queue = new ChunkQueue({
      clock: s.clock,
      log: s.log,
      handle: (chunk, owner, isStale) =>
        handleCloudChunk(chunk, {
          getToken: s.getToken,
          transcribe: s.transcribe,
          isStale,
          sleep: (ms) => sleepUnlessStale(s.clock, ms, isStale),
          apply: (segment) => {
            const list = insertChunkSegment(owner.segments, segment);
            if (!list) return;
            owner.segments = list;
            s.showSegments(owner);
          },
          capture: s.capture,
          onSuccess: () => this.queue.noteSuccess(),
          onFailure: (message) => {
            s.log(LOG.chunkFailed, message);
            if (this.queue.noteFailure()) s.reportFailure(message);
          },
          log: s.log,
          clock: s.clock,
          ...(s.random ? { random: s.random } : {}),
        }),
      onOwnerIdle: (owner) => {
        if (owner.running) return;
        void this.persist(owner).finally(() => {
          if (!s.isRecording()) s.setProcessing(false);
        });
      },
    });
  }

  // A "cloud-chunk-ready" event: the chunk belongs to the latest recording.
  onChunk(payload: unknown): void {
    if (this.queue.isCancelled) return;
    const chunk = readCloudChunk(payload);
    const owner = this.s.owners.current();
    if (!chunk || !owner) return;
    if (this.queue.add(chunk, owner) && !this.s.isRecording()) this.s.setProcessing(true);
  }

  // At a recording start; chunks of a stopped recording go on into its own list.
  reset(): void {
    this.queue.reset();
  }

  cancel(): void {
    this.queue.cancel();
    this.s.setProcessing(false);
  }

  dispose(): void {
    this.queue.dispose();
  }

  waitFor(owner: RecordingOwner, limitMs = CHUNK_DRAIN_LIMIT_MS): Promise<void> {
    return this.queue.waitFor(owner, limitMs);
  }

  isBusy(owner?: RecordingOwner): boolean {
    return this.queue.isBusy(owner);
  }

  // Writes the owner's list to the owner's own recording, once its id is known.
  async persist(owner: RecordingOwner): Promise<void> {
    const rows = persistableSegments(owner);
    if (!rows) return;
    try {
      await this.s.writeSegments(rows.recordingId, rows.segments);
    } catch (error) {
      this.s.log(LOG.persistFailed, error);
    }
  }
}
