// The shell group's open: an http or https address in the system browser. Kept apart from the
// opener's calls, which are loaded only when needed, because sign-in uses it from the start.
import { callNative } from "./commands";

export async function shellOpen(path: string): Promise<void> {
  await callNative("plugin:shell|open", { path });
}
