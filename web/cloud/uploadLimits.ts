// The size and length limits of whatever goes to the cloud as a whole file, and their texts.

const MIB = 1_048_576;

// The largest file sent by either upload path and by the meeting-channel separation.
export const MAX_UPLOAD_BYTES = 31 * MIB;

// The refusal text of a file over the limit, or null when it fits.
export function tooLargeMessage(sizeBytes: number): string | null {
  if (sizeBytes <= MAX_UPLOAD_BYTES) return null;
  return `För stort: Filen är ${Math.ceil(sizeBytes / MIB)} MB. Molnet tar emot högst ${MAX_UPLOAD_BYTES / MIB} MB per fil.`;
}

export function tooLongMessage(seconds: number, limitMinutes: number): string {
  return `För långt: Mötet är ${Math.ceil(seconds / 60)} minuter. Molnet tar emot högst ${limitMinutes} minuter per möte.`;
}

const TOO_LARGE = /^TOO_LARGE:\s*(\d+)/;

// The size in bytes that read_audio_file names when it refuses a file over its maxBytes, or
// null for any other failure.
export function refusedSizeFromReadError(error: unknown): number | null {
  const text = error instanceof Error ? error.message : String(error);
  const match = TOO_LARGE.exec(text);
  return match ? Number(match[1]) : null;
}
