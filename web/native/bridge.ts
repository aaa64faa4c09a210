// The one seam between the interface and the native side: commands, events and plug-in calls
// all go through the bridge object that the shell injects before any page script runs.

export interface NativeEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

interface VoktBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (event: NativeEvent<unknown>) => void): UnlistenFn;
  version: string;
}

declare global {
  interface Window {
    __vokt?: VoktBridge;
  }
}

function bridge(): VoktBridge {
  const found = window.__vokt;
  if (!found) throw new Error("Vokts inbyggda gränssnitt saknas");
  return found;
}

// Resolves with the command's value; rejects with the native side's error text (a string).
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

export function listen<T>(event: string, callback: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
  return Promise.resolve(bridge().listen(event, callback as (event: NativeEvent<unknown>) => void));
}

export function hasBridge(): boolean {
  return typeof window !== "undefined" && window.__vokt !== undefined;
}
