// Binary data in event payloads: the native side writes bytes as base64 text (a JSON list of
// numbers would cost many times the size); the page reads them back as typed arrays.

type FromBase64 = (text: string) => Uint8Array;

function decodeWithAtob(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

const builtIn = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
const fromBase64: FromBase64 = builtIn ? (text) => builtIn.call(Uint8Array, text) : decodeWithAtob;

// Base64 text, or a list of byte values from an older writer, as bytes.
export function wireBytes(value: unknown): Uint8Array {
  if (typeof value === "string") return fromBase64(value);
  if (value instanceof Uint8Array) return value;
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  return new Uint8Array(0);
}

// 32-bit little-endian floats as base64 text (or a list of numbers) as samples.
export function wireFloats(value: unknown): Float32Array {
  if (Array.isArray(value)) return Float32Array.from(value as number[], (v) => (typeof v === "number" ? v : 0));
  const bytes = wireBytes(value);
  const count = Math.floor(bytes.byteLength / 4);
  const view = new DataView(bytes.buffer, bytes.byteOffset, count * 4);
  const samples = new Float32Array(count);
  for (let i = 0; i < count; i++) samples[i] = view.getFloat32(i * 4, true);
  return samples;
}
