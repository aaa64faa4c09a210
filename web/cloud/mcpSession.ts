// The record of "mcp-session.json", from which the MCP server learns who is signed in and
// whether it may read the meetings.

export interface McpSession {
  user_id: string;
  token: string;
  plan: "pro";
  exp: number;
  api_base: string;
  posthog_key?: string;
  posthog_host?: string;
  app_version?: string;
}

export interface McpSessionInput {
  accessOn: boolean;
  signedIn: boolean;
  userId: string | null | undefined;
  token: string | null | undefined;
  // Unix seconds.
  expiresAt: number | null | undefined;
  backendUrl: string;
  analyticsKey: string | null | undefined;
  analyticsHost: string | null | undefined;
  appVersion: string | null | undefined;
  // Unix seconds.
  now: number;
}

// Access is on only for the user it was switched on for.
export function mcpEnabledForUser(setting: string | null | undefined, userId: string | null | undefined): boolean {
  return !!setting && !!userId && setting === userId;
}

// Blanks around it and every trailing "/" go; "/api/v1" follows unless already there.
export function normaliseApiBase(address: string): string {
  const trimmed = address.trim().replace(/\/+$/u, "");
  return trimmed.endsWith("/api/v1") ? trimmed : `${trimmed}/api/v1`;
}

const present = (text: string | null | undefined): text is string => typeof text === "string" && text !== "";

// Null whenever the server should find no session: access off, signed out, a field missing or
// the session already expired.
export function buildMcpSession(input: McpSessionInput): McpSession | null {
  const { userId, token, expiresAt } = input;
  if (!input.accessOn || !input.signedIn || !present(userId) || !present(token)) return null;
  if (typeof expiresAt !== "number" || !Number.isFinite(expiresAt) || input.now >= expiresAt) return null;
  const session: McpSession = {
    user_id: userId,
    token,
    plan: "pro",
    exp: Math.floor(expiresAt),
    api_base: normaliseApiBase(input.backendUrl),
  };
  if (present(input.analyticsKey)) session.posthog_key = input.analyticsKey;
  if (present(input.analyticsHost)) session.posthog_host = input.analyticsHost;
  if (present(input.appVersion)) session.app_version = input.appVersion;
  return session;
}
