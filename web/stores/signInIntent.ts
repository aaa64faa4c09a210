// Why the user signed in, kept for a minute for the analytics of the completed sign-in.
export interface SignInIntent {
  intent: "free";
  source: "sign_in_button" | "mcp_settings";
}

const lifetimeMs = 60_000;
let kept: (SignInIntent & { at: number }) | null = null;

export function rememberSignInIntent(
  intent: SignInIntent["intent"],
  source: SignInIntent["source"],
  now: number = Date.now(),
): void {
  kept = { intent, source, at: now };
}

export function forgetSignInIntent(): void {
  kept = null;
}

// The kept intent when it is young enough; reading it consumes it either way.
export function takeSignInIntent(now: number = Date.now()): SignInIntent | null {
  const found = kept;
  kept = null;
  if (!found || now - found.at > lifetimeMs) return null;
  return { intent: found.intent, source: found.source };
}
