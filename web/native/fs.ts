// Writing files the user picked in the save dialog (dialog.ts). Any other path is refused by
// the native side. A whole-file write replaces the file in one step or leaves it as it was.

import { callNative } from "./commands";

// The engine's own encoder, where it has one: the window's engine builds the text from
// spread character codes some twenty times slower than this.
type WithBase64 = Uint8Array & { toBase64?: () => string };

// Base64 keeps the bytes of a part written to an opened file compact in the bridge's JSON.
export function bytesToBase64(bytes: Uint8Array): string {
  const own = (bytes as WithBase64).toBase64;
  if (typeof own === "function") return own.call(bytes);
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

// The bytes go as they are: the shell's bridge sends a Uint8Array argument beside the JSON of the
// others, so a large export is neither encoded here nor read as text on the native side.
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  await callNative("plugin:fs|write_file", { path, data });
}

export async function writeTextFile(path: string, text: string): Promise<void> {
  await writeFile(path, new TextEncoder().encode(text));
}

export interface OpenOptions {
  append?: boolean;
}

// A file opened for writing; the written bytes take the file's place when it is closed.
export class FileHandle {
  constructor(readonly rid: number) {}

  async write(data: Uint8Array): Promise<number> {
    return callNative("plugin:fs|write", { rid: this.rid, data: bytesToBase64(data) });
  }

  async close(): Promise<void> {
    await callNative("plugin:resources|close", { rid: this.rid });
  }
}

export async function open(path: string, options: OpenOptions = {}): Promise<FileHandle> {
  const rid = await callNative("plugin:fs|open", { path, options: { write: true, append: options.append === true } });
  return new FileHandle(rid);
}
