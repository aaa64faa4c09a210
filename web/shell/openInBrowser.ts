import { invoke } from "../native/bridge";

// The shell's open operation: a web address in the system browser.
export async function openInBrowser(address: string): Promise<void> {
  await invoke<null>("plugin:shell|open", { path: address });
}
