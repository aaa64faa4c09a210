// Starting the application again (after an update). Ending it from the page is not offered.

import { invoke } from "./bridge";

// The promise does not settle on success: the page ends with the old process.
export async function relaunch(): Promise<void> {
  await invoke<null>("plugin:process|restart");
}
