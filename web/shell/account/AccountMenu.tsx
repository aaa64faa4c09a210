import { Copy, LoaderCircle, LogIn, LogOut, User } from "lucide-react";
import { useAuthStore } from "../../stores/useAuthStore";
import { cn } from "../../ui/cn";
import { useDismissableMenu } from "../../ui/useDismissableMenu";
import { accountMenuState, initialsOf } from "./accountMenuState";
import { copyAddressLabel, copySignInAddress, useSignIn } from "../../cloud/useSignIn";

// The round account button with its menu: sign in through the browser, or sign out.
export function AccountMenu() {
  const signedIn = useAuthStore((s) => s.isSignedIn);
  const email = useAuthStore((s) => s.email);
  const { startAuth, isAuthenticating, unopenedAddress } = useSignIn("panel");
  const state = accountMenuState(signedIn, isAuthenticating);
  const { open, setOpen, root, trigger } = useDismissableMenu();

  const label = state === "menu" ? email || "Konto" : state === "signing_in" ? "Väntar på inloggningen" : "Logga in";
  const signingIn = state === "signing_in";

  return (
    <div ref={root} className="relative">
      <button
        ref={trigger}
        type="button"
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className={cn(
          "flex h-8 w-8 items-center justify-center rounded-full text-xs font-semibold",
          state === "menu" ? "bg-brand text-paper" : "border border-line bg-white text-ink-soft hover:bg-paper-dim",
        )}
      >
        {state === "menu" ? (
          initialsOf(email)
        ) : signingIn ? (
          <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
        ) : (
          <User size={16} aria-hidden="true" />
        )}
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 z-50 mt-2 w-64 rounded-lg border border-line bg-paper p-1 shadow-lg"
        >
          {state === "menu" ? (
            <>
              <div className="truncate px-3 py-2 text-sm text-ink-soft">{email}</div>
              <div className="my-1 h-px bg-line" />
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  useAuthStore.getState().clearSession();
                }}
                className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm text-red-600 hover:bg-paper-dim"
              >
                <LogOut size={16} aria-hidden="true" />
                Logga ut
              </button>
            </>
          ) : (
            <button
              type="button"
              role="menuitem"
              title={signingIn ? "Öppna inloggningen igen" : "Logga in eller skapa ett gratiskonto"}
              onClick={() => {
                setOpen(false);
                startAuth({ intent: "free", source: "sign_in_button" });
              }}
              className="flex w-full items-center gap-3 rounded-md px-3 py-2 text-left hover:bg-paper-dim"
            >
              {signingIn ? (
                <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
              ) : (
                <LogIn size={16} aria-hidden="true" />
              )}
              <span>
                <span className="block text-sm font-medium text-ink">
                  {signingIn ? "Väntar på inloggningen..." : "Logga in"}
                </span>
                <span className="block text-xs text-ink-muted">Gratiskonto för AI-protokoll</span>
              </span>
            </button>
          )}
          {state === "signing_in" && unopenedAddress !== null && (
            <div className="mt-1 border-t border-line px-3 py-2" data-testid="sign-in-address">
              <p className="text-xs text-ink-muted">
                Ingen webbläsare kunde öppnas. Öppna adressen i en webbläsare för att logga in:
              </p>
              <p className="mt-1 select-text break-all font-mono text-[11px] text-ink">{unopenedAddress}</p>
              <button
                type="button"
                role="menuitem"
                onClick={() => void copySignInAddress(unopenedAddress)}
                className="mt-2 inline-flex items-center gap-1.5 rounded-md border border-line px-2 py-1 text-xs text-ink hover:bg-paper-dim"
              >
                <Copy size={12} aria-hidden="true" />
                {copyAddressLabel}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
