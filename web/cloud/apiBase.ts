import { defaultBackendUrl } from "../stores/constants";
import { useSettingsStore } from "../stores/useSettingsStore";

// One trailing "/" goes, and "/api/v1" follows unless the address already ends with it.
export function normalizeApiBase(address: string): string {
  const trimmed = address.endsWith("/") ? address.slice(0, -1) : address;
  return trimmed.endsWith("/api/v1") ? trimmed : `${trimmed}/api/v1`;
}

// The base of ordinary endpoints: the backend address setting, read anew at every call.
export function cloudApiBase(): string {
  return normalizeApiBase(useSettingsStore.getState().backendUrl);
}

// The built-in base for sign-in, session refresh and the system endpoints.
export function builtInApiBase(): string {
  return normalizeApiBase(defaultBackendUrl);
}
