import { create } from "zustand";
import { pageSecrets } from "../lib/secrets";
import { safeStateStorage } from "./safeStorage";
import { storageKeys } from "./storageKeys";

// The session, as stored under its key. Written only by `setSession` (sign-in, refresh) and
// `clearSession` (sign-out, a 401, expiry); readers take the token through `getToken`, which
// signs out a session past its `expiresAt` (Unix seconds).
export interface AuthRecord {
  token: string | null;
  userId: string | null;
  email: string | null;
  expiresAt: number | null;
  isSignedIn: boolean;
}

export interface SessionUser {
  id: string | number;
  email?: string | null;
  cloud_jobs_async?: unknown;
}

export interface AuthState extends AuthRecord {
  // The account's switch for asynchronous cloud jobs, from the last sign-in answer read in this
  // run (sign-in or refresh); null until one has been read. Only `true` turns it on.
  cloudJobsAsync: boolean | null;
  setSession(token: string, user: SessionUser, expiresAt: number): void;
  clearSession(): void;
  getToken(): string | null;
}

const signedOut: AuthRecord = { token: null, userId: null, email: null, expiresAt: null, isSignedIn: false };
const storage = safeStateStorage();

const nowSeconds = () => Date.now() / 1000;
const textOrNull = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : null);

// The stored account as it stands at start; an expired one is removed, a broken one ignored.
export function loadStoredAuth(now: number = nowSeconds()): AuthRecord {
  const raw = storage.getItem(storageKeys.auth) as string | null;
  if (raw === null) return { ...signedOut };
  let record: unknown;
  try {
    record = JSON.parse(raw);
  } catch {
    return { ...signedOut };
  }
  if (typeof record !== "object" || record === null || Array.isArray(record)) return { ...signedOut };
  const r = record as Record<string, unknown>;
  const expiresAt = typeof r.expiresAt === "number" && Number.isFinite(r.expiresAt) ? r.expiresAt : null;
  if (expiresAt !== null && now > expiresAt) {
    storage.removeItem(storageKeys.auth);
    return { ...signedOut };
  }
  const token = typeof r.token === "string" && r.token !== "" ? r.token : null;
  pageSecrets.remember(token);
  return {
    token,
    userId: textOrNull(r.userId),
    email: textOrNull(r.email),
    expiresAt,
    isSignedIn: token !== null && expiresAt !== null && expiresAt > now,
  };
}

export const useAuthStore = create<AuthState>()((set, get) => ({
  ...loadStoredAuth(),
  cloudJobsAsync: null,
  setSession: (token, user, expiresAt) => {
    // Kept out of every text that leaves the page, also after the session has changed again.
    pageSecrets.remember(token);
    const record: AuthRecord = {
      token,
      userId: textOrNull(user.id),
      email: textOrNull(user.email),
      expiresAt,
      isSignedIn: true,
    };
    storage.setItem(storageKeys.auth, JSON.stringify(record));
    set({ ...record, cloudJobsAsync: user.cloud_jobs_async === true });
  },
  clearSession: () => {
    storage.removeItem(storageKeys.auth);
    set({ ...signedOut, cloudJobsAsync: null });
  },
  getToken: () => {
    const { token, expiresAt } = get();
    if (!token || expiresAt === null) return null;
    if (nowSeconds() > expiresAt) {
      get().clearSession();
      return null;
    }
    return token;
  },
}));

export function getToken(): string | null {
  return useAuthStore.getState().getToken();
}
