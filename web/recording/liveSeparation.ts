// What goes over the live separation socket.

export const END_OF_STREAM = JSON.stringify({ type: "end_of_stream" });
export const NORMAL_CLOSE = 1000;

// One frame of the meeting channel as consecutive little-endian 32-bit floats.
export function packFrame(samples: ArrayLike<number>): ArrayBuffer {
  const buffer = new ArrayBuffer(samples.length * 4);
  const view = new DataView(buffer);
  for (let i = 0; i < samples.length; i++) view.setFloat32(i * 4, Number(samples[i]), true);
  return buffer;
}

// The samples of a "live-diarize-pcm" payload, or null when there are none to send.
export function frameSamples(payload: unknown): ArrayLike<number> | null {
  if (typeof payload !== "object" || payload === null) return null;
  const samples = (payload as { samples?: unknown }).samples;
  if (samples instanceof Float32Array || Array.isArray(samples)) return samples.length > 0 ? samples : null;
  if (ArrayBuffer.isView(samples) && !(samples instanceof DataView)) {
    const list = samples as unknown as ArrayLike<number>;
    return list.length > 0 ? list : null;
  }
  return null;
}

// A text message of the service as an object; binary messages and text that is no JSON give null.
export function parseLiveMessage(data: unknown): unknown {
  if (typeof data !== "string") return null;
  try {
    return JSON.parse(data) as unknown;
  } catch {
    return null;
  }
}
