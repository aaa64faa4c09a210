import { describe, expect, it } from "vitest";
import { END_OF_STREAM, frameSamples, packFrame, parseLiveMessage } from "./liveSeparation";

describe("packFrame", () => {
  it("writes 1,600 samples as 6,400 bytes of little-endian floats equal to the samples", () => {
    const samples = Float32Array.from({ length: 1_600 }, (_, i) => Math.sin(i / 10) * 0.9);
    const bytes = packFrame(samples);
    expect(bytes.byteLength).toBe(6_400);
    const view = new DataView(bytes);
    for (const i of [0, 1, 799, 1_599]) expect(view.getFloat32(i * 4, true)).toBe(samples[i]);
    expect([...new Uint8Array(packFrame([1]))]).toEqual([0x00, 0x00, 0x80, 0x3f]);
    expect([...new Uint8Array(packFrame([-0.5]))]).toEqual([0x00, 0x00, 0x00, 0xbf]);
  });
});

describe("frameSamples", () => {
  it.each([
    [{ samples: [0.1, 0.2] }, 2],
    [{ samples: new Float32Array(3) }, 3],
    [{ samples: [] }, null],
    [{ samples: "0.1" }, null],
    [{}, null],
    [null, null],
  ])("%j", (payload, length) => {
    const samples = frameSamples(payload);
    expect(samples === null ? null : samples.length).toBe(length);
  });
});

describe("parseLiveMessage", () => {
  it("reads text JSON only", () => {
    expect(parseLiveMessage('{"type":"x"}')).toEqual({ type: "x" });
    expect(parseLiveMessage("not json")).toBeNull();
    expect(parseLiveMessage(new ArrayBuffer(4))).toBeNull();
    expect(JSON.parse(END_OF_STREAM)).toEqual({ type: "end_of_stream" });
  });
});
