import { useCallback, useEffect } from "react";
import { useAuthStore } from "../stores/useAuthStore";
import { watchSessionExpiry } from "./sessionExpiry";
import { startKeepAlive } from "./sessionKeepAlive";
import { refreshSession } from "./sessionRefresh";

export function useSessionRefresh() {
  const manualRefresh = useCallback(() => refreshSession(), []);
  return { manualRefresh };
}

// While signed in the session is renewed at once, every 30 minutes and when the window gains
// focus; a session that runs out meanwhile signs out at its expiry.
export function useSessionKeepAlive(): void {
  const signedIn = useAuthStore((s) => s.isSignedIn);
  useEffect(() => {
    if (!signedIn) return;
    const auth = useAuthStore.getState;
    return watchSessionExpiry({ expiresAt: () => auth().expiresAt, checkToken: () => void auth().getToken() });
  }, [signedIn]);
  useEffect(() => {
    if (!signedIn) return;
    const keepAlive = startKeepAlive(() => void refreshSession());
    const onFocus = () => keepAlive.onFocus(true);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      keepAlive.stop();
    };
  }, [signedIn]);
}
