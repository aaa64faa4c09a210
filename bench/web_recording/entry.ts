// The page's own part of one cloud chunk, from the event to the segment in the shown list, with
// the cloud answering at once: the streaming, its queue, the overlap trimming and the insert.
import type { LiveSegment } from "../../web/stores/types";
import { systemClock } from "../../web/recording/clock";
import { CloudStreaming } from "../../web/recording/cloudStreaming";
import { RecordingOwners } from "../../web/recording/recordingOwners";

const words = ["budget", "planering", "nästa", "vecka", "möte", "beslut", "projekt", "kunder", "rapport", "mål"];

function text(i: number): string {
  return Array.from({ length: 24 }, (_, k) => words[(i * 7 + k * 3) % words.length]).join(" ") + ` nummer ${i}.`;
}

function segment(i: number): LiveSegment {
  return { text: text(i), start_time: i * 15, end_time: i * 15 + 15, timestamp: i * 15_000, speaker: i % 2 ? "DU" : "MÖTET" };
}

// Milliseconds per chunk over `chunks` chunks, appended to a transcript of `size` segments.
export async function perChunk(size: number, chunks: number): Promise<number> {
  const owners = new RecordingOwners();
  const owner = owners.begin(Date.now());
  owner.segments = Array.from({ length: size }, (_, i) => segment(i));
  let shown: (() => void) | null = null;
  let shownList: LiveSegment[] = [];
  const streaming = new CloudStreaming({
    owners,
    isRecording: () => true,
    getToken: () => "token",
    transcribe: async (_audio, speaker, start) => ({ text: `${text(start / 15 - 1).split(" ").slice(-4).join(" ")} och ${speaker} sa mer` }),
    showSegments: (o) => {
      shownList = o.segments;
      shown?.();
    },
    setProcessing: () => {},
    writeSegments: async () => {},
    reportFailure: () => {},
    capture: () => {},
    log: () => {},
    clock: systemClock,
  });
  const audio = new Uint8Array(44 + 15 * 16_000 * 2);
  let total = 0;
  for (let c = 0; c < chunks; c++) {
    const start = (size + c) * 15;
    const done = new Promise<void>((resolve) => (shown = resolve));
    const t0 = performance.now();
    streaming.onChunk({ audio, speaker: c % 2 ? "DU" : "MÖTET", start, duration: 15 });
    await done;
    total += performance.now() - t0;
    if (shownList.length !== size + c + 1) throw new Error("a chunk was lost");
  }
  streaming.dispose();
  return total / chunks;
}
