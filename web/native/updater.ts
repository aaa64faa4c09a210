// The self-update: ask the update server for a newer version, then download it, check its
// signature and install it; the caller restarts the application afterwards (process.ts).

import { listen } from "./bridge";
import { callNative } from "./commands";
import type { UpdateMetadata } from "./contract";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | undefined;
  readonly body: string | undefined;

  constructor(metadata: UpdateMetadata) {
    this.version = metadata.version;
    this.currentVersion = metadata.currentVersion;
    this.date = metadata.date;
    this.body = metadata.body;
  }

  // Resolves once the new version is in place; rejects with the native side's error text.
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = `updater-progress-${crypto.randomUUID()}`;
    const unlisten = await listen<DownloadEvent>(channel, (message) => onEvent?.(message.payload));
    try {
      await callNative("plugin:updater|download_and_install", { version: this.version, channel });
    } finally {
      unlisten();
    }
  }

  // Downloading and installing as two steps is not granted (the shell refuses both); the
  // interface uses downloadAndInstall.
  async download(): Promise<void> {
    await callNative("plugin:updater|download", { version: this.version });
  }

  async install(): Promise<void> {
    await callNative("plugin:updater|install", { version: this.version });
  }

  async close(): Promise<void> {}
}

// An update newer than the running version, or null when there is none.
export async function check(): Promise<Update | null> {
  const found = await callNative("plugin:updater|check");
  return found ? new Update(found) : null;
}
