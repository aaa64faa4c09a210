// Deflate by the engine's own compressor (CompressionStream, zlib in native code), for one large
// part such as a Word document's body: several times quicker there than any compressor in
// script. Gzip is asked for because its trailer carries the CRC-32 that a zip entry needs.

export interface Deflated {
  // The raw deflate stream.
  data: Uint8Array<ArrayBuffer>;
  crc: number;
  size: number;
}

const headerLength = 10;
const trailerLength = 8;
const noFlags = 0;

export function hasNativeGzip(): boolean {
  return typeof CompressionStream === "function" && typeof Response === "function";
}

// Text goes in as UTF-8, written by the response itself rather than copied once more beforehand.
// Null where the engine has no compressor of its own, it fails, or it writes a header this
// does not read: the caller compresses in script then.
export async function deflateNatively(content: Uint8Array<ArrayBuffer> | string): Promise<Deflated | null> {
  if (!hasNativeGzip()) return null;
  let gzip: Uint8Array<ArrayBuffer>;
  try {
    const stream = new Response(content).body!.pipeThrough(new CompressionStream("gzip"));
    gzip = new Uint8Array(await new Response(stream).arrayBuffer());
  } catch (error) {
    console.warn("[export] Komprimeringen i motorn misslyckades:", error);
    return null;
  }
  if (gzip.length < headerLength + trailerLength || gzip[0] !== 0x1f || gzip[1] !== 0x8b || gzip[3] !== noFlags) {
    return null;
  }
  const trailer = new DataView(gzip.buffer, gzip.byteOffset + gzip.length - trailerLength, trailerLength);
  return {
    data: gzip.subarray(headerLength, gzip.length - trailerLength),
    crc: trailer.getUint32(0, true),
    // The length modulo 2^32: exact for any part a zip without its 64-bit extension can hold.
    size: trailer.getUint32(4, true),
  };
}
