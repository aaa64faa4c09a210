// The zip writer of exports: entries in the order given, names in UTF-8, written as they come.
import { Zip, ZipDeflate, type ZipInputFile, ZipPassThrough } from "fflate";
import type { Deflated } from "./nativeGzip";

// The names are UTF-8 (the writer sets the flag that says so), but an entry "made on MS-DOS" has
// its name read as an old DOS code page by Info-ZIP's unzip all the same. Entries are marked as
// made on Unix, as ordinary files readable by all.
const madeOnUnix = 3;
const regularFileMode = 0o100644;

export interface ZipEntry {
  name: string;
  bytes: Uint8Array;
  // Already compressed (a PDF's streams, a Word package): stored as it is, since deflating it
  // again costs the time of compressing it once more and saves next to nothing.
  compressed?: boolean;
}

export interface ZipWriter {
  add(entry: ZipEntry): void;
  // An entry whose bytes were deflated already (by the engine's own compressor).
  addDeflated(name: string, deflated: Deflated): void;
  finish(): Uint8Array;
}

const deflateMethod = 8;

export function createZipWriter(): ZipWriter {
  const chunks: Uint8Array[] = [];
  let failure: Error | null = null;
  const zip = new Zip((error, chunk) => {
    if (error) failure = error;
    else chunks.push(chunk);
  });
  return {
    add(entry) {
      const file = entry.compressed ? new ZipPassThrough(entry.name) : new ZipDeflate(entry.name);
      file.os = madeOnUnix;
      file.attrs = (regularFileMode << 16) >>> 0;
      zip.add(file);
      file.push(entry.bytes, true);
      if (failure) throw failure;
    },
    addDeflated(name, deflated) {
      const file: ZipInputFile = {
        filename: name,
        compression: deflateMethod,
        size: deflated.size,
        crc: deflated.crc,
        os: madeOnUnix,
        attrs: (regularFileMode << 16) >>> 0,
      };
      zip.add(file);
      file.ondata!(null, deflated.data, true);
      if (failure) throw failure;
    },
    finish() {
      zip.end();
      if (failure) throw failure;
      const total = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
      const out = new Uint8Array(total);
      let offset = 0;
      for (const chunk of chunks) {
        out.set(chunk, offset);
        offset += chunk.length;
      }
      return out;
    },
  };
}

export function writeZip(entries: readonly ZipEntry[]): Uint8Array {
  const writer = createZipWriter();
  for (const entry of entries) writer.add(entry);
  return writer.finish();
}
