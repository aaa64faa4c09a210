// The compressor of a document's many small streams (a PDF's pages). The usual one-shot
// compressors allocate their work arrays afresh for every stream: some 200 kB a page, which in
// the window's engine costs about as much as compressing the page itself. One zlib stream state
// is kept here and reset between streams, so its window, hash chains and buffers are reused.
import * as zlib from "pako/lib/zlib/deflate";
import ZStream from "pako/lib/zlib/zstream";

const finish = 4;
const ok = 0;
const streamEnd = 1;
const deflated = 8;
const defaultStrategy = 0;
// The zlib wrapper (a PDF's FlateDecode and a zlib stream are the same), a 32 kB window.
const windowBits = 15;
const memLevel = 8;

export type Deflater = (bytes: Uint8Array) => Uint8Array;

export function createDeflater(level = 6): Deflater {
  const stream = new ZStream();
  if (zlib.deflateInit2(stream, level, deflated, windowBits, memLevel, defaultStrategy) !== ok) {
    throw new Error("Komprimeringen kunde inte starta");
  }
  let output = new Uint8Array(1 << 16);
  let used = false;
  return (bytes) => {
    if (used) zlib.deflateReset(stream);
    used = true;
    // zlib's own bound: deflate grows data by at most a few bytes per 16 kB block.
    const bound = bytes.length + (bytes.length >> 12) + (bytes.length >> 14) + 64;
    if (output.length < bound) output = new Uint8Array(bound);
    stream.input = bytes;
    stream.next_in = 0;
    stream.avail_in = bytes.length;
    stream.output = output;
    stream.next_out = 0;
    stream.avail_out = output.length;
    const status = zlib.deflate(stream, finish);
    stream.input = null;
    if (status !== streamEnd) throw new Error("Komprimeringen misslyckades");
    return output.slice(0, stream.next_out);
  };
}
