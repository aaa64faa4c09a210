import type { JobStatus } from "../stores/types";
import type { SessionUser } from "../stores/useAuthStore";

export interface JobSegment {
  start: number;
  end: number;
  text: string;
  speaker: string;
}

export interface JobAnalysis {
  summary?: string;
  key_decisions?: string[];
  action_items?: string[];
  template_used?: string;
}

export interface Job {
  id: string;
  status: JobStatus;
  error_message?: string | null;
  result?: { text?: string; segments?: JobSegment[]; analysis_failed?: boolean } | null;
  analysis?: JobAnalysis | null;
}

export interface Naming {
  speaker_map?: Record<string, string>;
  speaker_groups?: Record<string, string[]>;
}

export interface Analysis extends JobAnalysis, Naming {}

export interface DiarizationTurn {
  start: number;
  end: number;
  speaker: string;
}

export interface LiveSessionGrant {
  granted: boolean;
  id: string | null;
  url: string | null;
  reason: string | null;
}

export interface ChunkTranscript {
  text: string;
}

// The cloud service's answer that hands over a session (sign-in and refresh).
export interface SessionAnswer {
  token: string;
  user: SessionUser & { [field: string]: unknown };
  expires_at: number;
}

export interface NamingTurn {
  speaker: string;
  text: string;
  start: number | null;
}

export interface NamingRequest {
  turns: NamingTurn[];
  participantHints: string[];
}

export type RemoteConfigAnswer = Record<string, unknown>;
