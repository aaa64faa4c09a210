// What the header of a WAV in memory says: format, channel count and length.

export interface WavProbe {
  format: "wav" | "unknown";
  channels: number | null;
  durationSec: number | null;
}

const UNKNOWN: WavProbe = { format: "unknown", channels: null, durationSec: null };

function tag(view: DataView, offset: number): string {
  return String.fromCharCode(
    view.getUint8(offset),
    view.getUint8(offset + 1),
    view.getUint8(offset + 2),
    view.getUint8(offset + 3),
  );
}

// The duration is counted from the bytes that follow the "data" header in the buffer, not from
// the size the header declares (a recording cut short keeps its declared size).
export function probeWav(bytes: Uint8Array): WavProbe {
  if (bytes.length < 12) return UNKNOWN;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (tag(view, 0) !== "RIFF" || tag(view, 8) !== "WAVE") return UNKNOWN;
  let channels: number | null = null;
  let byteRate: number | null = null;
  let offset = 12;
  while (offset + 8 <= bytes.length) {
    const id = tag(view, offset);
    const size = view.getUint32(offset + 4, true);
    const body = offset + 8;
    if (id === "fmt " && size >= 16 && body + 16 <= bytes.length) {
      channels = view.getUint16(body + 2, true);
      byteRate = view.getUint32(body + 8, true);
    } else if (id === "data") {
      const durationSec = channels && byteRate ? (bytes.length - body) / byteRate : null;
      return { format: "wav", channels, durationSec };
    }
    offset = body + size + (size % 2);
  }
  return { format: "wav", channels, durationSec: null };
}
