// The native side names each session file "session_{key}.wav", the key being what
// `start_recording` answered for that recording (its start's microseconds since the epoch).

const SESSION_FILE = /(?:^|[/\\])session_(\d{10,17})\.wav$/;

// The session key in the file's name, or null when the path is no session file.
export function sessionKeyOfFile(path: string | null | undefined): string | null {
  if (typeof path !== "string") return null;
  return SESSION_FILE.exec(path)?.[1] ?? null;
}
