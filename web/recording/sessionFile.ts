// The native side names each session file "session_" and the microseconds since the epoch at
// which it was opened; these read that time back.

const SESSION_FILE = /(?:^|[/\\])session_(\d{10,17})\.wav$/;

export const SESSION_MATCH_MS = 2_000;

// The file's start in milliseconds (fraction kept), or null when the path is no session file.
export function sessionFileStartMs(path: string | null | undefined): number | null {
  if (typeof path !== "string") return null;
  const match = SESSION_FILE.exec(path);
  return match?.[1] ? Number(match[1]) / 1000 : null;
}

// Whether the session file was opened within 2,000 ms of startedAt, either way.
export function sessionFileMatches(path: string | null | undefined, startedAtMs: number): boolean {
  const start = sessionFileStartMs(path);
  return start !== null && Math.abs(start - startedAtMs) <= SESSION_MATCH_MS;
}
