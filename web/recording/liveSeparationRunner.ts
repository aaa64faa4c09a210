import type { Capture, Clock, Log, TimerHandle } from "./clock";
import { DiarizationTurnTracker, type LiveTurn } from "./diarizationTurns";
import { END_OF_STREAM, NORMAL_CLOSE, packFrame, parseLiveMessage } from "./liveSeparation";
import { ReconnectPolicy } from "./liveReconnect";
import { LiveTimeline } from "./liveTimeline";
import { LOG } from "./recordingTexts";

export interface LiveGrant {
  granted: boolean;
  id: string | null;
  url: string | null;
  reason: string | null;
}

export interface LiveSocket {
  readonly isOpen: boolean;
  send(data: ArrayBuffer | string): void;
  close(code?: number): void;
}

export interface LiveSocketHandlers {
  onOpen: () => void;
  onMessage: (data: unknown) => void;
  onClose: (code: number | null) => void;
}

export interface LiveSeparationSurroundings {
  isEligible: () => boolean;
  getToken: () => string | null | undefined;
  // The generation of the recording that runs now, or null.
  runningGeneration: () => number | null;
  // Seconds since the running recording started.
  recordingTimeSec: () => number;
  mint: (token: string) => Promise<LiveGrant>;
  reconcile: (id: string, token: string) => Promise<unknown>;
  setLiveMode: (enabled: boolean) => Promise<unknown>;
  openSocket: (url: string, handlers: LiveSocketHandlers) => LiveSocket;
  // The turns so far of the recording of that generation.
  applyTurns: (turns: LiveTurn[], generation: number) => void;
  isHidden: () => boolean;
  capture: Capture;
  log: Log;
  clock: Clock;
}

// Live speaker separation of the meeting channel for the recording that runs. Every step that
// waits takes the recording's generation first and checks it after; a grant that comes back for
// a recording that no longer runs, or while separation already runs, is reconciled and dropped.
export class LiveSeparationRunner {
  private active = false;
  private generation: number | null = null;
  private run = 0;
  private minting: number | null = null;
  // The recording separation gave up on: it is not started again for that recording.
  private gaveUpOn: number | null = null;
  private socket: LiveSocket | null = null;
  private socketNumber = 0;
  private sessionId: string | null = null;
  private tracker: DiarizationTurnTracker | null = null;
  private timeline = new LiveTimeline();
  private policy = new ReconnectPolicy();
  private timer: TimerHandle | null = null;

  constructor(private readonly s: LiveSeparationSurroundings) {}

  get isActive(): boolean {
    return this.active;
  }

  async start(): Promise<void> {
    if (this.active || !this.s.isEligible()) return;
    const token = this.s.getToken();
    const generation = this.s.runningGeneration();
    if (!token || generation === null || this.minting === generation || this.gaveUpOn === generation) return;
    this.minting = generation;
    let grant: LiveGrant;
    try {
      grant = await this.s.mint(token);
    } catch (error) {
      this.s.log(LOG.liveMintFailed, error);
      if (this.stillFor(generation)) this.s.capture("live_diarize_degraded", { reason: "error" });
      return;
    } finally {
      if (this.minting === generation) this.minting = null;
    }
    if (!grant?.granted || !grant.url || !grant.id) {
      if (grant?.id) this.reconcileEndedSession(grant.id);
      if (this.stillFor(generation))
        this.s.capture("live_diarize_degraded", { reason: grant?.reason || "not_granted" });
      return;
    }
    if (this.active || !this.stillFor(generation) || !this.s.isEligible()) {
      this.reconcileEndedSession(grant.id);
      return;
    }
    this.active = true;
    this.generation = generation;
    this.run += 1;
    this.timeline = new LiveTimeline();
    this.policy = new ReconnectPolicy();
    this.socketNumber = 0;
    this.tracker = new DiarizationTurnTracker();
    this.sessionId = grant.id;
    this.s.capture("live_diarize_started");
    this.s.setLiveMode(true).catch((error: unknown) => this.s.log(LOG.liveSetModeFailed, error));
    this.openLiveSocket(grant.url);
  }

  // One "live-diarize-pcm" frame: counted, and sent while a socket is open.
  onFrame(samples: ArrayLike<number> | null): void {
    if (!this.active) return;
    const base = this.timeline.onFrame(this.s.recordingTimeSec());
    if (base !== null) this.tracker?.setTimeBase(base);
    if (!this.socket?.isOpen || !samples || samples.length === 0) return;
    try {
      this.socket.send(packFrame(samples));
    } catch {
      // The close that follows a broken socket handles it.
    }
  }

  stop(): void {
    if (!this.active && !this.socket && !this.sessionId) return;
    this.active = false;
    this.run += 1;
    this.clearTimer();
    this.s.setLiveMode(false).catch(() => {});
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      try {
        if (socket.isOpen) {
          socket.send(END_OF_STREAM);
          socket.close(NORMAL_CLOSE);
        } else {
          socket.close();
        }
      } catch {
        // Nothing more to do with a socket that is going away.
      }
    }
    this.takeSession();
    this.tracker = null;
  }

  private stillFor(generation: number): boolean {
    return this.s.runningGeneration() === generation;
  }

  private openLiveSocket(url: string): void {
    this.policy.socketCreated();
    let socket: LiveSocket | null = null;
    const isCurrent = () => socket !== null && this.socket === socket;
    const number = this.socketNumber;
    const generation = this.generation as number;
    try {
      socket = this.s.openSocket(url, {
        onOpen: () => {
          if (!isCurrent()) return;
          this.timeline.socketOpened();
          this.policy.socketOpened(this.s.clock.now());
        },
        onMessage: (data) => {
          if (!isCurrent() || !this.tracker) return;
          if (this.tracker.onEvent(parseLiveMessage(data), number, this.timeline.offset)) {
            this.s.applyTurns(this.tracker.getTurns(), generation);
          }
        },
        onClose: (code) => {
          if (!isCurrent()) return;
          this.socket = null;
          this.onLiveSocketClosed(code);
        },
      });
    } catch (error) {
      this.s.log(LOG.liveSocketFailed, error);
      this.onLiveSocketClosed(null);
      return;
    }
    this.socket = socket;
  }

  private onLiveSocketClosed(code: number | null): void {
    this.takeSession();
    if (!this.active) return;
    this.policy.socketClosed(this.s.clock.now());
    this.s.capture("live_diarize_reconnect", {
      hidden: this.s.isHidden(),
      close_code: code,
      session_index: this.socketNumber,
      elapsed_sec: this.timeline.elapsedSec,
    });
    if (!this.s.isEligible() || !this.stillFor(this.generation as number)) {
      this.stop();
      return;
    }
    if (this.policy.exhausted) {
      this.degrade();
      return;
    }
    this.scheduleRemint();
  }

  private scheduleRemint(): void {
    this.clearTimer();
    const run = this.run;
    this.timer = this.s.clock.setTimeout(() => {
      this.timer = null;
      if (run === this.run) void this.remintLiveSession();
    }, this.policy.nextDelay());
  }

  private async remintLiveSession(): Promise<void> {
    const token = this.s.getToken();
    if (!this.active || !this.s.isEligible() || !this.stillFor(this.generation as number) || !token) {
      this.stop();
      return;
    }
    const run = this.run;
    let grant: LiveGrant;
    try {
      grant = await this.s.mint(token);
    } catch (error) {
      this.s.log(LOG.liveRemintFailed, error);
      if (run !== this.run) return;
      this.policy.mintFailed();
      if (this.s.isEligible() && this.stillFor(this.generation as number) && !this.policy.exhausted)
        this.scheduleRemint();
      else this.degrade();
      return;
    }
    if (run !== this.run || !this.active) {
      if (grant?.id) this.reconcileEndedSession(grant.id);
      return;
    }
    if (!grant?.granted || !grant.url || !grant.id) {
      if (grant?.id) this.reconcileEndedSession(grant.id);
      this.s.capture("live_diarize_degraded", { reason: grant?.reason || "not_granted" });
      this.stop();
      return;
    }
    this.sessionId = grant.id;
    this.socketNumber += 1;
    this.openLiveSocket(grant.url);
  }

  private degrade(): void {
    this.gaveUpOn = this.generation;
    this.s.log(LOG.liveDegraded);
    this.s.capture("live_diarize_degraded", { reason: "error" });
    this.stop();
  }

  private takeSession(): void {
    const id = this.sessionId;
    this.sessionId = null;
    if (id) this.reconcileEndedSession(id);
  }

  private reconcileEndedSession(id: string): void {
    const token = this.s.getToken();
    if (!token) return;
    this.s.reconcile(id, token).catch(() => {});
  }

  private clearTimer(): void {
    if (this.timer !== null) this.s.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
