// The self-update: ask the update server for a newer version, then download it, check its
// signature and install it; the caller restarts the application afterwards (process.ts).

import { invoke, listen } from "./bridge";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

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
      await invoke<null>("plugin:updater|download_and_install", { version: this.version, channel });
    } finally {
      unlisten();
    }
  }

  async close(): Promise<void> {}
}

// An update newer than the running version, or null when there is none.
export async function check(): Promise<Update | null> {
  const found = await invoke<UpdateMetadata | null>("plugin:updater|check");
  return found ? new Update(found) : null;
}
