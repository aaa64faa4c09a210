// Event payloads with binary data reach the handlers byte for byte, and the chunk's audio goes on
// to the cloud as a WAV file, not as the text of a list of numbers.
import { afterEach, describe, expect, it } from "vitest";
import { transcribeChunk } from "../cloud/api";
import { installFakeBridge, type FakeBridge } from "./fakeBridge.testutil";
import { onNativeEvent } from "./events";
import type { CloudChunk, LiveDiarizePcm } from "./records";

function base64(bytes: Uint8Array): string {
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
}

// A small WAV with every byte value in its data, so that any re-encoding shows.
function wav(): Uint8Array {
  const data = Uint8Array.from({ length: 256 }, (_, i) => i);
  const bytes = new Uint8Array(44 + data.length);
  bytes.set(new TextEncoder().encode("RIFF"), 0);
  bytes.set(data, 44);
  return bytes;
}

let bridge: FakeBridge;
afterEach(() => bridge?.uninstall());

describe("binary event payloads", () => {
  it("gives a chunk's audio as the WAV's bytes, from base64 and from an older list of numbers", async () => {
    bridge = installFakeBridge();
    const seen: CloudChunk[] = [];
    await onNativeEvent("cloud-chunk-ready", (chunk) => seen.push(chunk));
    const audio = wav();
    bridge.emit("cloud-chunk-ready", { audio: base64(audio), speaker: "MOLN", start: 1.5, duration: 0.25 });
    bridge.emit("cloud-chunk-ready", { audio: Array.from(audio), speaker: "DU", start: 0, duration: 1 });
    expect(seen).toHaveLength(2);
    for (const chunk of seen) {
      expect(chunk.audio).toBeInstanceOf(Uint8Array);
      expect(Array.from(chunk.audio)).toEqual(Array.from(audio));
    }
    expect(seen[0]).toMatchObject({ speaker: "MOLN", start: 1.5, duration: 0.25 });
  });

  it("gives live separation samples as 32-bit floats, exactly", async () => {
    bridge = installFakeBridge();
    const seen: LiveDiarizePcm[] = [];
    await onNativeEvent("live-diarize-pcm", (frame) => seen.push(frame));
    const samples = Float32Array.from([0.5, 0, -0.1, 1, -1, 1e-7]);
    bridge.emit("live-diarize-pcm", { samples: base64(new Uint8Array(samples.buffer)) });
    const [frame] = seen;
    expect(frame?.samples).toBeInstanceOf(Float32Array);
    expect(Array.from(frame?.samples ?? [])).toEqual(Array.from(samples));
  });

  it("sends a chunk's audio to the cloud as the same bytes", async () => {
    bridge = installFakeBridge();
    let chunk: CloudChunk | undefined;
    await onNativeEvent("cloud-chunk-ready", (c) => (chunk = c));
    const audio = wav();
    bridge.emit("cloud-chunk-ready", { audio: base64(audio), speaker: "MOLN", start: 0, duration: 1 });
    let sent: FormData | undefined;
    const fetchBefore = globalThis.fetch;
    globalThis.fetch = (async (_url: unknown, init?: RequestInit) => {
      sent = init?.body as FormData;
      return new Response(JSON.stringify({ text: "hej" }), { status: 200 });
    }) as typeof fetch;
    try {
      await transcribeChunk(chunk!.audio, chunk!.speaker, chunk!.start, "tok");
    } finally {
      globalThis.fetch = fetchBefore;
    }
    const file = sent?.get("file") as Blob;
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(audio);
  });
});
