// A sign-in attempt of the page. Several owners (the account menu, the assistant access
// settings) may wait for it; the browser opens the maker's sign-in page with a one-time nonce and
// the cloud service is polled until it hands over the session for that nonce. `createSignIn`
// makes the flow from its dependencies; the page holds one (useSignIn.ts).
import { create, type StoreApi, type UseBoundStore } from "zustand";
import type { SessionUser } from "../stores/useAuthStore";
import { pageSecrets } from "../lib/secrets";
import { forgetSignInIntent, rememberSignInIntent, type SignInIntent } from "../stores/signInIntent";
import type { SessionAnswer } from "./types";

export type { SignInIntent };

export const POLL_INTERVAL_MS = 2_500;
export const ATTEMPT_LIMIT_MS = 300_000;
export const REOPEN_GUARD_MS = 1_500;
export const MAX_POLLS_IN_FLIGHT = 3;

export type SignInOwner = "panel" | "mcp-settings";

export interface SignInDeps {
  openUrl(url: string): Promise<void>;
  fetch(url: string): Promise<Response>;
  apiBase: string;
  webSite: string;
  setSession(token: string, user: SessionUser, expiresAt: number): void;
  // Tells the user that the browser could not be opened, with the sign-in page's address to open
  // by hand; the attempt goes on waiting for that address to be used.
  reportOpenFailure?(address: string): void;
  now?: () => number;
}

interface SignInStoreState {
  isAuthenticating: boolean;
  owners: SignInOwner[];
  // The sign-in page of the running attempt while no browser could be opened for it.
  unopenedAddress: string | null;
}

export type SignInStore = UseBoundStore<StoreApi<SignInStoreState>>;

export interface SignIn {
  readonly store: SignInStore;
  start(owner: SignInOwner, intent?: SignInIntent): void;
  stop(owner: SignInOwner): void;
  // Ends the attempt; a late answer is stored only while no other attempt has begun.
  reset(): void;
}

interface Attempt {
  generation: number;
  nonce: string | null;
  owners: SignInOwner[];
  intents: Map<SignInOwner, SignInIntent>;
  lastOpening: number;
  openings: number;
  openingsInFlight: number;
  browserOpened: boolean;
  pollsInFlight: number;
  pollTimer: ReturnType<typeof setInterval> | null;
  limitTimer: ReturnType<typeof setTimeout> | null;
}

export function createSignIn(deps: SignInDeps): SignIn {
  const useSignInStore: SignInStore = create<SignInStoreState>()(() => ({
    isAuthenticating: false,
    owners: [],
    unopenedAddress: null,
  }));
  const attempt: Attempt = {
    generation: 0,
    nonce: null,
    owners: [],
    intents: new Map(),
    lastOpening: Number.NEGATIVE_INFINITY,
    openings: 0,
    openingsInFlight: 0,
    browserOpened: false,
    pollsInFlight: 0,
    pollTimer: null,
    limitTimer: null,
  };

  // Attempts that their owners gave up; a late answer to one of them is never stored.
  const abortedGenerations = new Set<number>();

  const clock = () => (deps.now ?? Date.now)();

  function publishSignInState(): void {
    const current = useSignInStore.getState().owners;
    const next = [...attempt.owners];
    if (current.length === next.length && current.every((o, i) => o === next[i])) return;
    useSignInStore.setState({ owners: next, isAuthenticating: next.length > 0 });
  }

  function resetSignIn(): void {
    attempt.generation += 1;
    attempt.nonce = null;
    attempt.browserOpened = false;
    attempt.openingsInFlight = 0;
    attempt.owners = [];
    attempt.intents.clear();
    attempt.pollsInFlight = 0;
    attempt.lastOpening = Number.NEGATIVE_INFINITY;
    if (attempt.pollTimer !== null) clearInterval(attempt.pollTimer);
    if (attempt.limitTimer !== null) clearTimeout(attempt.limitTimer);
    attempt.pollTimer = null;
    attempt.limitTimer = null;
    publishSignInState();
    if (useSignInStore.getState().unopenedAddress !== null) useSignInStore.setState({ unopenedAddress: null });
  }

  function startSignIn(owner: SignInOwner, intent?: SignInIntent): void {
    const now = clock();
    if (attempt.nonce === null) {
      attempt.nonce = crypto.randomUUID();
      pageSecrets.remember(attempt.nonce);
    }
    if (!attempt.owners.includes(owner)) attempt.owners.push(owner);
    if (intent) {
      attempt.intents.delete(owner);
      attempt.intents.set(owner, intent);
    }
    publishSignInState();

    const g = attempt.generation;
    if (now - attempt.lastOpening < REOPEN_GUARD_MS) return;

    attempt.lastOpening = now;
    attempt.openings += 1;
    attempt.pollsInFlight = 0;
    if (attempt.limitTimer !== null) clearTimeout(attempt.limitTimer);
    attempt.limitTimer = setTimeout(() => {
      if (attempt.generation === g) resetSignIn();
    }, ATTEMPT_LIMIT_MS);

    attempt.openingsInFlight += 1;
    const address = `${deps.webSite}/desktop-auth?nonce=${attempt.nonce}`;
    deps
      .openUrl(address)
      .then(() => {
        if (attempt.generation !== g) return;
        attempt.openingsInFlight -= 1;
        attempt.browserOpened = true;
        if (useSignInStore.getState().unopenedAddress !== null) useSignInStore.setState({ unopenedAddress: null });
      })
      .catch((error: unknown) => {
        console.error("Inloggning: kunde inte öppna webbläsaren:", error);
        if (attempt.generation !== g) return;
        attempt.openingsInFlight -= 1;
        attempt.lastOpening = Number.NEGATIVE_INFINITY;
        // Without a browser the user opens the address elsewhere (another program, another
        // computer): the attempt keeps polling for it until its time limit.
        if (!attempt.browserOpened && attempt.openingsInFlight === 0) {
          useSignInStore.setState({ unopenedAddress: address });
          deps.reportOpenFailure?.(address);
        }
      });

    pollSignIn(g);
  }

  function newestIntent(): SignInIntent | null {
    let last: SignInIntent | null = null;
    for (const intent of attempt.intents.values()) last = intent;
    return last;
  }

  async function pollOnce(g: number): Promise<void> {
    if (attempt.generation !== g || attempt.pollsInFlight >= MAX_POLLS_IN_FLIGHT || attempt.nonce === null) return;
    const n = attempt.nonce;
    const o = attempt.openings;
    attempt.pollsInFlight += 1;
    try {
      let response: Response;
      try {
        response = await deps.fetch(`${deps.apiBase}/auth/desktop-poll?nonce=${encodeURIComponent(n)}`);
      } catch {
        return;
      }
      // 202: the service knows the nonce but nobody has signed in with it yet.
      if (response.status >= 200 && response.status < 300 && response.status !== 202) {
        let answer: SessionAnswer;
        try {
          answer = (await response.json()) as SessionAnswer;
          if (
            typeof answer?.token !== "string" ||
            answer.token === "" ||
            typeof answer.user !== "object" ||
            answer.user === null
          )
            throw new Error("svaret saknar session");
        } catch (error) {
          console.error("Inloggning: oläsbart svar:", error);
          if (attempt.generation === g) resetSignIn();
          return;
        }
        if (abortedGenerations.has(g) || (attempt.generation !== g && attempt.nonce !== null)) {
          console.warn("Inloggning: svaret på en avbruten inloggning ignoreras");
          return;
        }
        const intent = attempt.generation === g ? newestIntent() : null;
        resetSignIn();
        try {
          if (intent) rememberSignInIntent(intent.intent, intent.source);
          else forgetSignInIntent();
          deps.setSession(answer.token, answer.user, answer.expires_at);
        } catch (error) {
          console.error("Inloggning: sessionen kunde inte sparas:", error);
        }
        return;
      }
      if (response.status === 410 && attempt.generation === g) resetSignIn();
    } finally {
      if (attempt.generation === g && attempt.openings === o) attempt.pollsInFlight -= 1;
    }
  }

  function pollSignIn(g: number): void {
    if (attempt.pollTimer !== null) return;
    attempt.pollTimer = setInterval(() => void pollOnce(g), POLL_INTERVAL_MS);
  }

  function stopSignIn(owner: SignInOwner): void {
    attempt.intents.delete(owner);
    const index = attempt.owners.indexOf(owner);
    if (index >= 0) attempt.owners.splice(index, 1);
    if (attempt.owners.length === 0) {
      // Everyone stopped waiting: a session that still arrives for this attempt is not wanted.
      if (attempt.nonce !== null) abortedGenerations.add(attempt.generation);
      resetSignIn();
    } else publishSignInState();
  }

  return { store: useSignInStore, start: startSignIn, stop: stopSignIn, reset: resetSignIn };
}

// The intent of a completed sign-in is kept for the analytics identity.
export { forgetSignInIntent, rememberSignInIntent, takeSignInIntent } from "../stores/signInIntent";
