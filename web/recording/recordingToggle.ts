import type { Capture, Log } from "./clock";
import type { RecordingOwner, RecordingOwners } from "./recordingOwners";
import { startedMode } from "./recordingConditions";
import { LOG } from "./recordingTexts";

export interface ToggleSteps {
  isRecording: () => boolean;
  // Streams when the mode is a cloud mode, the page is online and a live token is at hand.
  decide: () => { streaming: boolean; mergeChannels: boolean };
  owners: RecordingOwners;
  // The chunk queue takes chunks again for the new recording.
  resetCloudStreaming: () => void;
  setCloudMode: (cloudStreaming: boolean, mergeChannels: boolean) => Promise<unknown>;
  setCloudStreamingActive: (value: boolean) => void;
  // Answers the recording's session key.
  startRecording: () => Promise<string | null>;
  stopRecording: () => Promise<unknown>;
  marker: {
    started: (sessionKey: string | null) => void;
    stopped: () => void;
    current: () => { started_at: number } | null;
  };
  clearSegments: () => void;
  // The bar's start time, isRecording true and the elapsed time 0.
  began: (startedAtMs: number) => void;
  // No shown recording, no session, the job state reset, no pending or live speaker names.
  clearForNewRecording: () => void;
  // isRecording false and no start time.
  ended: () => void;
  setProcessing: (value: boolean) => void;
  // The error toast "Transkriberingsfel: …" through the error report.
  reportFailure: (error: unknown) => void;
  capture: Capture;
  log: Log;
  now: () => number;
}

// The record button's action. A press while the previous start or stop is still awaited is
// ignored, so a double press starts one recording.
export class RecordingToggle {
  private pending = false;

  constructor(private readonly s: ToggleSteps) {}

  get isBusy(): boolean {
    return this.pending;
  }

  async toggle(): Promise<void> {
    if (this.pending) return;
    this.pending = true;
    try {
      if (this.s.isRecording()) await this.stop();
      else await this.start();
    } catch (error) {
      this.s.log(LOG.toggleFailed, error);
      this.s.ended();
      this.s.reportFailure(error);
    } finally {
      this.pending = false;
    }
  }

  private async start(): Promise<void> {
    const { streaming, mergeChannels } = this.s.decide();
    this.s.resetCloudStreaming();
    const owner = this.s.owners.begin(this.s.now(), streaming);
    let sessionKey: string | null;
    try {
      try {
        await this.s.setCloudMode(streaming, mergeChannels);
      } catch (error) {
        this.s.log(LOG.setCloudModeFailed, error);
      }
      this.s.setCloudStreamingActive(streaming);
      const answered = await this.s.startRecording();
      sessionKey = typeof answered === "string" && answered !== "" ? answered : null;
      if (sessionKey !== null) this.s.owners.started(owner, sessionKey);
    } catch (error) {
      this.s.owners.stop(owner);
      throw error;
    }
    this.s.capture("recording_started", { mode: startedMode(streaming) });
    this.s.marker.started(sessionKey);
    owner.startedAt = this.s.marker.current()?.started_at ?? owner.startedAt;
    this.s.clearSegments();
    this.s.began(this.s.now());
    this.s.clearForNewRecording();
  }

  private async stop(): Promise<void> {
    await this.s.stopRecording();
    this.s.marker.stopped();
    const owner: RecordingOwner | null = this.s.owners.running();
    if (owner) this.s.owners.stop(owner);
    this.s.ended();
    this.s.setProcessing(true);
  }
}
