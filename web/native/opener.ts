// Opening addresses and files outside the application: the system browser or mail program,
// the file manager, the system's handler for a file or folder.

import { callNative } from "./commands";

// http, https, mailto and tel addresses only.
export async function openUrl(url: string): Promise<void> {
  await callNative("plugin:opener|open_url", { url });
}

// Shows the item selected in its folder in the desktop's file manager.
export async function revealItemInDir(path: string | string[]): Promise<void> {
  await callNative("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(path) ? path : [path] });
}

// Opens a file or folder below the recordings folder with the system's handler.
export async function openPath(path: string): Promise<void> {
  await callNative("plugin:opener|open_path", { path });
}
