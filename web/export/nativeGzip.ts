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
  return typeof CompressionStream === "function" && typeof Response === "function" && typeof Blob === "function";
}

// Null where the engine has no compressor of its own or writes a header this does not read.
export async function deflateNatively(bytes: Uint8Array): Promise<Deflated | null> {
  if (!hasNativeGzip()) return null;
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream("gzip"));
  const gzip = new Uint8Array(await new Response(stream).arrayBuffer());
  if (gzip.length < headerLength + trailerLength || gzip[0] !== 0x1f || gzip[1] !== 0x8b || gzip[3] !== noFlags) {
    return null;
  }
  const trailer = new DataView(gzip.buffer, gzip.byteOffset + gzip.length - trailerLength, trailerLength);
  const size = trailer.getUint32(4, true);
  if (size !== bytes.length % 2 ** 32) return null;
  return {
    data: gzip.subarray(headerLength, gzip.length - trailerLength),
    crc: trailer.getUint32(0, true),
    size: bytes.length,
  };
}
