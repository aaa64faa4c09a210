import { useCallback } from "react";
import { builtInApiBase } from "./apiBase";
import { shellOpen } from "../native/shellOpen";
import { useAuthStore } from "../stores/useAuthStore";
import { webSiteUrl } from "../lib/siteAddresses";
import { startSignIn, stopSignIn, useSignInStore, type SignInDeps, type SignInIntent, type SignInOwner } from "./signInAttempt";

function liveDeps(): SignInDeps {
  return {
    openUrl: shellOpen,
    fetch: (url) => fetch(url),
    apiBase: builtInApiBase(),
    webSite: webSiteUrl,
    setSession: (token, user, expiresAt) => useAuthStore.getState().setSession(token, user, expiresAt),
  };
}

export function useSignIn(owner: SignInOwner) {
  const isAuthenticating = useSignInStore((s) => s.isAuthenticating);
  const isWaiting = useSignInStore((s) => s.owners.includes(owner));
  const startAuth = useCallback((intent?: SignInIntent) => startSignIn(liveDeps(), owner, intent), [owner]);
  const stopAuth = useCallback(() => stopSignIn(owner), [owner]);
  return { startAuth, stopAuth, isAuthenticating, isWaiting };
}
