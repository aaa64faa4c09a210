// The system clipboard, through the native side.

import { invoke } from "./bridge";

export async function writeText(text: string): Promise<void> {
  await invoke<null>("plugin:clipboard-manager|write_text", { text });
}
