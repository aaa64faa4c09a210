// The parts of pako's zlib port that the page compressor uses (the package ships no types).
declare module "pako/lib/zlib/zstream" {
  export default class ZStream {
    input: Uint8Array | null;
    next_in: number;
    avail_in: number;
    output: Uint8Array | null;
    next_out: number;
    avail_out: number;
  }
}

declare module "pako/lib/zlib/deflate" {
  import type ZStream from "pako/lib/zlib/zstream";
  export function deflateInit2(
    stream: ZStream,
    level: number,
    method: number,
    windowBits: number,
    memLevel: number,
    strategy: number,
  ): number;
  export function deflateReset(stream: ZStream): number;
  export function deflate(stream: ZStream, flush: number): number;
}
