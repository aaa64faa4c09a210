export type AccountMenuState = "menu" | "signing_in" | "sign_in";

export function accountMenuState(signedIn: boolean, signingIn: boolean): AccountMenuState {
  if (signedIn) return "menu";
  return signingIn ? "signing_in" : "sign_in";
}

export function accountMenuItems(state: AccountMenuState): ("sign_out" | "sign_in")[] {
  return state === "menu" ? ["sign_out"] : ["sign_in"];
}

// The first two characters before the at sign, upper-cased.
export function initialsOf(email: string | null): string {
  if (!email) return "?";
  const name = email.split("@")[0] ?? "";
  return name.slice(0, 2).toUpperCase() || "?";
}
