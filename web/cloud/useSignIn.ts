import { createElement, useCallback } from "react";
import { toast } from "sonner";
import { writeText } from "../native/clipboard";
import { shellOpen } from "../native/shellOpen";
import { webSiteUrl } from "../lib/siteAddresses";
import { useAuthStore } from "../stores/useAuthStore";
import { builtInApiBase } from "./apiBase";
import { createSignIn, type SignIn, type SignInIntent, type SignInOwner } from "./signInAttempt";

export const browserFailedText =
  "Webbläsaren kunde inte öppnas. Öppna den här adressen i en webbläsare för att logga in:";
export const copyAddressLabel = "Kopiera adressen";

// The sign-in page's address to the clipboard, for a browser the program could not open.
export async function copySignInAddress(address: string): Promise<void> {
  try {
    try {
      await writeText(address);
    } catch {
      await navigator.clipboard.writeText(address);
    }
    toast.success("Adressen är kopierad.");
  } catch (error) {
    console.warn("Inloggningsadressen kunde inte kopieras:", error);
    toast.error("Kunde inte kopiera. Markera adressen och kopiera den själv.");
  }
}

// The page's one sign-in attempt, made on first use from the live services.
let pageSignIn: SignIn | null = null;

function signIn(): SignIn {
  pageSignIn ??= createSignIn({
    openUrl: shellOpen,
    fetch: (url) => fetch(url),
    apiBase: builtInApiBase(),
    webSite: webSiteUrl,
    setSession: (token, user, expiresAt) => useAuthStore.getState().setSession(token, user, expiresAt),
    // The address is the one text a notice shows with its nonce in it: the user copies it or
    // types it elsewhere. Given as an element, not a string, it is left as it is by the cleaning
    // of notices, which replaces the page's secrets in every text.
    reportOpenFailure: (address) =>
      void toast.error(browserFailedText, {
        description: createElement("span", null, address),
        duration: 60_000,
        classNames: { description: "break-all select-text" },
        action: { label: copyAddressLabel, onClick: () => void copySignInAddress(address) },
      }),
  });
  return pageSignIn;
}

export function useSignIn(owner: SignInOwner) {
  const { store, start, stop } = signIn();
  const isAuthenticating = store((s) => s.isAuthenticating);
  const isWaiting = store((s) => s.owners.includes(owner));
  const unopenedAddress = store((s) => s.unopenedAddress);
  const startAuth = useCallback((intent?: SignInIntent) => start(owner, intent), [start, owner]);
  const stopAuth = useCallback(() => stop(owner), [stop, owner]);
  return { startAuth, stopAuth, isAuthenticating, isWaiting, unopenedAddress };
}
