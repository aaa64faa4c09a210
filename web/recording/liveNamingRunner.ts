import { mergeSpeakerNames, namingTurns } from "../cloud/speakerMap";
import type { LiveSegment } from "../stores/types";
import type { Capture, Clock, Log, TimerHandle } from "./clock";
import { allNamedByHand, changedNames, elapsedRecordingSec, NAMING_INTERVAL_MS, namingSignature } from "./liveNaming";
import { LOG } from "./recordingTexts";
import type { RecordingOwner } from "./recordingOwners";

export interface SpeakerNames {
  map: Record<string, string>;
  autoKeys: string[];
}

export interface LiveNamingSurroundings {
  // Recording, streaming, structured, signed in and online.
  isAllowed: () => boolean;
  // The owner of the recording that runs now, or null.
  runningOwner: () => RecordingOwner | null;
  getToken: () => string | null | undefined;
  identify: (segments: LiveSegment[], token: string) => Promise<Record<string, string> | null>;
  getNames: () => SpeakerNames;
  setNames: (names: SpeakerNames) => void;
  capture: Capture;
  log: Log;
  clock: Clock;
}

// Asks every 90 s for the names of the speakers heard so far; names the user gave stay, and an
// answer is merged only while the recording it was asked for still runs.
export class LiveNamingRunner {
  private signature = "";
  private busy = false;
  private timer: TimerHandle | null = null;

  constructor(private readonly s: LiveNamingSurroundings) {}

  // Runs every 90 s from now until the returned stop is called.
  schedule(): () => void {
    const tick = () => {
      this.timer = this.s.clock.setTimeout(tick, NAMING_INTERVAL_MS);
      void this.run();
    };
    this.timer = this.s.clock.setTimeout(tick, NAMING_INTERVAL_MS);
    return () => {
      if (this.timer !== null) this.s.clock.clearTimeout(this.timer);
      this.timer = null;
    };
  }

  async run(): Promise<void> {
    if (this.busy || !this.s.isAllowed()) return;
    const owner = this.s.runningOwner();
    if (!owner) return;
    const segments = owner.segments;
    const turns = namingTurns(segments);
    if (turns.length === 0) return;
    const signature = namingSignature(turns);
    if (signature === this.signature) return;
    const known = this.s.getNames();
    if (allNamedByHand(turns, known.map, known.autoKeys)) {
      this.signature = signature;
      return;
    }
    const token = this.s.getToken();
    if (!token) return;
    this.busy = true;
    try {
      const names = await this.s.identify(segments, token);
      this.signature = signature;
      if (!names || this.s.runningOwner() !== owner) return;
      const current = this.s.getNames();
      const merged = mergeSpeakerNames(current.map, names, current.autoKeys);
      const changed = changedNames(current.map, merged.map);
      if (changed > 0) {
        this.s.setNames({ map: merged.map, autoKeys: merged.autoKeys });
        this.s.capture("live_speaker_named", {
          speaker_count: changed,
          elapsed_recording_sec: elapsedRecordingSec(owner.segments),
        });
      }
    } catch (error) {
      this.s.log(LOG.liveNamingFailed, error);
    } finally {
      this.busy = false;
    }
  }
}
