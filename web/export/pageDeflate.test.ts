import { unzlibSync } from "fflate";
import { describe, expect, it } from "vitest";
import { createDeflater } from "./pageDeflate";

function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function text(length: number, seed: number): Uint8Array {
  const random = seeded(seed);
  const words = ["BT", "/F1", "11", "Tf", "(budgeten)", "Tj", "ET", "0 -14.85 Td", "\n"];
  let out = "";
  while (out.length < length) out += `${words[Math.floor(random() * words.length)]} `;
  return new TextEncoder().encode(out.slice(0, length));
}

function noise(length: number, seed: number): Uint8Array {
  const random = seeded(seed);
  return Uint8Array.from({ length }, () => Math.floor(random() * 256));
}

describe("createDeflater", () => {
  it("gives each stream of a document whole, whatever came before it on the same state", () => {
    const deflate = createDeflater();
    // A page, one larger than the first output buffer that does not compress at all, an empty
    // one, and small pages after the large ones: a stream must not carry the last one's state.
    const streams = [
      text(4_800, 1),
      noise(200_000, 2),
      new Uint8Array(0),
      text(300, 3),
      text(4_800, 1),
      text(70_000, 4),
      noise(10, 5),
    ];
    const outputs = streams.map((bytes) => deflate(bytes));
    outputs.forEach((packed, index) => expect(unzlibSync(packed)).toEqual(streams[index]));
    // The same input gives the same stream, as from a fresh state.
    expect(outputs[4]).toEqual(outputs[0]);
    expect(createDeflater()(streams[3]!)).toEqual(outputs[3]);
    // Each answer is a copy of its own: a later stream does not overwrite it.
    expect(outputs[0]!.buffer).not.toBe(outputs[4]!.buffer);
  });
});
