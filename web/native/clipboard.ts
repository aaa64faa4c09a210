// The system clipboard, through the native side.

import { callNative } from "./commands";

export async function writeText(text: string): Promise<void> {
  await callNative("plugin:clipboard-manager|write_text", { text });
}
