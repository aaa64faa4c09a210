// Keeps "mcp-session.json" in step with sign-in and the access setting: written while access is
// on for the signed-in user and the session is unexpired, removed otherwise.
import { analyticsHost, analyticsProjectKey } from "../analytics/config";
import { callNative } from "../native/commands";
import { appVersion } from "../stores/constants";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { buildMcpSession, mcpEnabledForUser, type McpSession } from "./mcpSession";
import { useMcpSessionStore } from "./mcpSessionStore";
import { createMcpSessionWriter, type McpSessionWriter } from "./mcpSessionWriter";

export function currentMcpSession(now: number = Math.floor(Date.now() / 1000)): McpSession | null {
  const auth = useAuthStore.getState();
  const settings = useSettingsStore.getState();
  return buildMcpSession({
    accessOn: mcpEnabledForUser(settings.mcpEnabledFor, auth.userId),
    signedIn: auth.isSignedIn,
    userId: auth.userId,
    token: auth.token,
    expiresAt: auth.expiresAt,
    backendUrl: settings.backendUrl,
    analyticsKey: analyticsProjectKey,
    analyticsHost: analyticsHost,
    appVersion,
    now,
  });
}

// The page's one writer: the last written text lives as long as the page.
let pageWriter: McpSessionWriter | null = null;

function writer(): McpSessionWriter {
  pageWriter ??= createMcpSessionWriter({
    writeSession: (session) => callNative("mcp_write_session", { session }),
    clearSession: () => callNative("mcp_clear_session"),
    setError: (error) => useMcpSessionStore.getState().setError(error),
    warn: (message, error) => console.warn(message, error),
  });
  return pageWriter;
}

export function queueMcpSessionWrite(session: McpSession | null): Promise<void> {
  return writer().queue(session);
}

export function writeMcpSession(session: McpSession | null): Promise<void> {
  return writer().write(session);
}

// Writes once at once, then after every change of sign-in and of the two settings the record
// depends on. The returned function ends both subscriptions.
export function syncMcpSession(): () => void {
  const queueCurrent = () => void queueMcpSessionWrite(currentMcpSession());
  queueCurrent();
  const stopAuth = useAuthStore.subscribe(queueCurrent);
  const stopSettings = useSettingsStore.subscribe((next, previous) => {
    if (next.mcpEnabledFor !== previous.mcpEnabledFor || next.backendUrl !== previous.backendUrl) queueCurrent();
  });
  return () => {
    stopAuth();
    stopSettings();
  };
}
