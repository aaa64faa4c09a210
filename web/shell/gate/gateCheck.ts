// The start gate's decision: the interface opens unless a good configuration answer says
// maintenance or asks for a newer version. Any failure to reach the service opens it as well.
import { appVersion } from "../../stores/constants";
import { compareVersions } from "../../lib/compareVersions";
import { storageKeys } from "../../stores/storageKeys";

export const CONFIG_TIMEOUT_MS = 4_000;
export const maintenanceDefaultText = "Vokt genomgår tillfälligt underhåll.";

export type GateState = "CHECKING" | "UPDATE_REQUIRED" | "READY";

export interface GateDecision {
  state: Exclude<GateState, "CHECKING">;
  message: string;
}

// Only a value that is present and not false, 0, null or empty text means maintenance.
export function isMaintenance(value: unknown): boolean {
  return value !== undefined && value !== false && value !== 0 && value !== null && value !== "";
}

export function decideGate(config: Record<string, unknown>): GateDecision {
  if (isMaintenance(config.maintenance_mode)) {
    const message =
      typeof config.message === "string" && config.message !== "" ? config.message : maintenanceDefaultText;
    return { state: "UPDATE_REQUIRED", message };
  }
  const min = config.min_version;
  if (typeof min === "string" && min !== "" && compareVersions(min, appVersion) === 1)
    return { state: "UPDATE_REQUIRED", message: "" };
  return { state: "READY", message: "" };
}

export interface GateDeps {
  fetchConfig(timeoutMs?: number): Promise<unknown>;
  register(): Promise<boolean>;
  applyConfig(config: unknown): void;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
}

const firstRunKey = storageKeys.firstRunDone;
const pendingKey = storageKeys.installLogPending;

function safe<T>(action: () => T, fallback: T): T {
  try {
    return action();
  } catch {
    return fallback;
  }
}

const asObject = (v: unknown): Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export function backgroundConfigFetch(deps: GateDeps): void {
  deps
    .fetchConfig()
    .then((config) => deps.applyConfig(config))
    .catch(() => {});
}

export interface Gate {
  // One check: registration of a first start, the configuration read within its time limit.
  check(): Promise<GateDecision>;
  // The page's decision: the first check's, however often it is asked (strict mode mounts the
  // gate twice).
  decision(): Promise<GateDecision>;
}

// The start gate of a page, made from its services.
export function createGate(deps: GateDeps): Gate {
  let registering = false;
  let decided: Promise<GateDecision> | null = null;

  // The first start marks itself and keeps a registration due until one call succeeds.
  function registerFirstRun(): void {
    const storage = deps.storage;
    if (safe(() => storage?.getItem(firstRunKey) == null, false)) {
      safe(() => storage?.setItem(firstRunKey, "1"), undefined);
      safe(() => storage?.setItem(pendingKey, "1"), undefined);
    }
    if (safe(() => storage?.getItem(pendingKey) == null, true) || registering) return;
    registering = true;
    deps
      .register()
      .then((ok) => {
        if (ok) safe(() => storage?.removeItem(pendingKey), undefined);
      })
      .catch(() => {})
      .finally(() => {
        registering = false;
      });
  }

  async function check(): Promise<GateDecision> {
    performance.mark("vokt: gate check starts");
    registerFirstRun();
    let config: unknown;
    try {
      config = await deps.fetchConfig(CONFIG_TIMEOUT_MS);
      if (typeof config !== "object" || config === null || Array.isArray(config))
        throw new Error("konfigurationen är inget objekt");
    } catch (error) {
      console.warn("AppGuard: config-koll timeout/fel — tillämpar offline-tolerans...", error);
      backgroundConfigFetch(deps);
      return { state: "READY", message: "" };
    }
    deps.applyConfig(config);
    return decideGate(asObject(config));
  }

  return { check, decision: () => (decided ??= check()) };
}
