import { takeSignInIntent } from "../stores/signInIntent";
import { useAuthStore, type AuthState } from "../stores/useAuthStore";
import { captureEvent, identifyUser, resetIdentity } from "./telemetry";

// Keeps the analytics identity in step with the session: the user id while signed in, a fresh
// anonymous id after signing out. Returns the unsubscribe function.
export function followAnalyticsIdentity(): () => void {
  const start = useAuthStore.getState();
  if (start.isSignedIn && start.userId) identifyUser(start.userId);
  return useAuthStore.subscribe((now: AuthState, before: AuthState) => {
    if (!before.isSignedIn && now.isSignedIn && now.userId) {
      identifyUser(now.userId);
      const intent = takeSignInIntent();
      captureEvent("sign_in_completed", intent ? { intent: intent.intent, source: intent.source } : {});
    } else if (before.isSignedIn && !now.isSignedIn) {
      captureEvent("sign_out");
      resetIdentity();
    }
  });
}
