import { useCallback } from "react";
import { toast } from "sonner";
import { shellOpen } from "../native/shellOpen";
import { webSiteUrl } from "../lib/siteAddresses";
import { useAuthStore } from "../stores/useAuthStore";
import { builtInApiBase } from "./apiBase";
import { createSignIn, type SignIn, type SignInIntent, type SignInOwner } from "./signInAttempt";

export const browserFailedText = "Webbläsaren kunde inte öppnas. Försök att logga in igen.";

// The page's one sign-in attempt, made on first use from the live services.
let pageSignIn: SignIn | null = null;

function signIn(): SignIn {
  pageSignIn ??= createSignIn({
    openUrl: shellOpen,
    fetch: (url) => fetch(url),
    apiBase: builtInApiBase(),
    webSite: webSiteUrl,
    setSession: (token, user, expiresAt) => useAuthStore.getState().setSession(token, user, expiresAt),
    reportOpenFailure: () => void toast.error(browserFailedText),
  });
  return pageSignIn;
}

export function useSignIn(owner: SignInOwner) {
  const { store, start, stop } = signIn();
  const isAuthenticating = store((s) => s.isAuthenticating);
  const isWaiting = store((s) => s.owners.includes(owner));
  const startAuth = useCallback((intent?: SignInIntent) => start(owner, intent), [start, owner]);
  const stopAuth = useCallback(() => stop(owner), [stop, owner]);
  return { startAuth, stopAuth, isAuthenticating, isWaiting };
}
