import { describe, expect, it } from "vitest";

import { probeWav } from "./probeWav";

interface Chunk {
  id: string;
  body: number[];
  declared?: number;
}

function fmtBody(channels: number, byteRate: number, extra = 0): number[] {
  const body = new Uint8Array(16 + extra);
  const view = new DataView(body.buffer);
  view.setUint16(0, 1, true);
  view.setUint16(2, channels, true);
  view.setUint32(4, 16_000, true);
  view.setUint32(8, byteRate, true);
  view.setUint16(12, channels * 2, true);
  view.setUint16(14, 16, true);
  return [...body];
}

function wav(chunks: Chunk[], riff = "RIFF", wave = "WAVE"): Uint8Array {
  const parts: number[] = [...riff].map((c) => c.charCodeAt(0));
  parts.push(0, 0, 0, 0, ...[...wave].map((c) => c.charCodeAt(0)));
  for (const chunk of chunks) {
    const size = chunk.declared ?? chunk.body.length;
    parts.push(
      ...[...chunk.id].map((c) => c.charCodeAt(0)),
      size & 255,
      (size >> 8) & 255,
      (size >> 16) & 255,
      size >>> 24,
    );
    parts.push(...chunk.body);
    if (chunk.body.length % 2 === 1 && chunk.declared === undefined) parts.push(0);
  }
  return new Uint8Array(parts);
}

const stereoSecond = Array<number>(64_000).fill(0);

describe("probeWav", () => {
  it.each([
    ["fewer than 12 bytes", new Uint8Array([82, 73, 70, 70, 0, 0, 0, 0, 87, 65, 86]), null, null, "unknown"],
    ["not RIFF", wav([{ id: "data", body: [] }], "RIFX"), null, null, "unknown"],
    ["not WAVE", wav([{ id: "data", body: [] }], "RIFF", "AVI "), null, null, "unknown"],
    [
      "one stereo second",
      wav([
        { id: "fmt ", body: fmtBody(2, 64_000) },
        { id: "data", body: stereoSecond },
      ]),
      2,
      1,
      "wav",
    ],
    [
      "an odd fmt size is padded before the next chunk",
      wav([
        { id: "fmt ", body: fmtBody(1, 32_000, 1) },
        { id: "data", body: Array<number>(16_000).fill(0) },
      ]),
      1,
      0.5,
      "wav",
    ],
    [
      "an odd unknown chunk is padded too",
      wav([
        { id: "LIST", body: [1, 2, 3] },
        { id: "fmt ", body: fmtBody(1, 32_000) },
        { id: "data", body: Array<number>(8_000).fill(0) },
      ]),
      1,
      0.25,
      "wav",
    ],
    [
      "the real length counts, not the declared size",
      wav([
        { id: "fmt ", body: fmtBody(2, 64_000) },
        { id: "data", body: Array<number>(32_000).fill(0), declared: 0xffffffff },
      ]),
      2,
      0.5,
      "wav",
    ],
    ["no data chunk", wav([{ id: "fmt ", body: fmtBody(2, 64_000) }]), 2, null, "wav"],
    [
      "data before fmt",
      wav([
        { id: "data", body: [0, 0] },
        { id: "fmt ", body: fmtBody(2, 64_000) },
      ]),
      null,
      null,
      "wav",
    ],
    [
      "a fmt chunk too short",
      wav([
        { id: "fmt ", body: [1, 0, 2, 0] },
        { id: "data", body: [0, 0] },
      ]),
      null,
      null,
      "wav",
    ],
    [
      "a byte rate of 0",
      wav([
        { id: "fmt ", body: fmtBody(2, 0) },
        { id: "data", body: [0, 0] },
      ]),
      2,
      null,
      "wav",
    ],
    ["a chunk header cut short", new Uint8Array([...wav([]), 100, 97, 116, 97]), null, null, "wav"],
    [
      "a fmt body cut short",
      wav([{ id: "fmt ", body: fmtBody(2, 64_000).slice(0, 10), declared: 16 }]),
      null,
      null,
      "wav",
    ],
  ])("%s", (_what, bytes, channels, durationSec, format) => {
    expect(probeWav(bytes)).toEqual({ format, channels, durationSec });
  });

  it("reads a view into a larger buffer from the view's own start", () => {
    const inner = wav([
      { id: "fmt ", body: fmtBody(2, 64_000) },
      { id: "data", body: stereoSecond },
    ]);
    const outer = new Uint8Array(inner.length + 10);
    outer.set(inner, 5);
    expect(probeWav(outer.subarray(5, 5 + inner.length))).toEqual({ format: "wav", channels: 2, durationSec: 1 });
  });
});
