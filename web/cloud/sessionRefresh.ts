import { toast } from "sonner";
import { refreshDesktopSession } from "./api";
import { useAuthStore } from "../stores/useAuthStore";
import type { SessionAnswer } from "./types";

// One refresh of the session; resolves to whether the service renewed it. A 401 means the
// account is gone: the user is signed out.
export async function refreshSession(
  send: (token: string) => Promise<Response> = refreshDesktopSession,
): Promise<boolean> {
  const auth = useAuthStore.getState();
  const token = auth.getToken();
  if (!token) return false;
  let response: Response;
  try {
    response = await send(token);
  } catch {
    return false;
  }
  if (response.status === 401) {
    useAuthStore.getState().clearSession();
    toast.error("Ditt konto hittades inte. Du har loggats ut.");
    return false;
  }
  if (response.status < 200 || response.status > 299) return false;
  try {
    const answer = (await response.json()) as SessionAnswer;
    if (typeof answer.token !== "string" || !answer.user) return false;
    useAuthStore.getState().setSession(answer.token, answer.user, answer.expires_at);
    return true;
  } catch {
    return false;
  }
}
