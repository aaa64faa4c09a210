// Starting the application again (after an update). Ending it from the page is not granted:
// exit is here for completeness and is refused by the shell.

import { callNative } from "./commands";

// The promise does not settle on success: the page ends with the old process.
export async function relaunch(): Promise<void> {
  await callNative("plugin:process|restart");
}

export async function exit(code = 0): Promise<void> {
  await callNative("plugin:process|exit", { code });
}
