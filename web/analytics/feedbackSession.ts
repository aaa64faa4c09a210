// Set when an error toast was shown in this run; the feedback prompts stay away then.
let errorThisSession = false;

export function markErrorThisSession(): void {
  errorThisSession = true;
}

export function hadErrorThisSession(): boolean {
  return errorThisSession;
}
