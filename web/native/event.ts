// Events between the page and the native side. The page's own dispatcher (the bridge) delivers
// every event; registering through the event group also tells the shell that the page waits
// for it (the window's close request is held up only while someone listens).

import { listen as bridgeListen, type NativeEvent, type UnlistenFn } from "./bridge";
import { callNative } from "./commands";

export type { NativeEvent, UnlistenFn };
export type EventCallback<T> = (event: NativeEvent<T>) => void;

export async function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  const id = await callNative("plugin:event|listen", { event });
  const stop = await bridgeListen<T>(event, callback);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    stop();
    void callNative("plugin:event|unlisten", { event, id }).catch(() => undefined);
  };
}

export async function once<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  const registered: { stop?: UnlistenFn } = {};
  let fired = false;
  registered.stop = await listen<T>(event, (message) => {
    if (fired) return;
    fired = true;
    registered.stop?.();
    callback(message);
  });
  return registered.stop;
}

// Sends an event to every listener of the page (the application has one window).
export async function emit(event: string, payload?: unknown): Promise<void> {
  await callNative("plugin:event|emit", { event, payload: payload ?? null });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await callNative("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
