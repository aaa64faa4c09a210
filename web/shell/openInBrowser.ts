import { shellOpen } from "../native/shellOpen";

// The shell's open operation: a web address in the system browser.
export async function openInBrowser(address: string): Promise<void> {
  await shellOpen(address);
}
