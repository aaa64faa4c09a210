import { useEffect, useRef } from "react";
import type { EventName, NativeEvents } from "./contract";
import { onNativeEvent, type UnlistenFn } from "./events";

// Listens to a native event while the component is mounted. Registration is asynchronous: an
// event that arrives before it is in place is not seen.
export function useNativeEvent<E extends EventName>(event: E, handler: (payload: NativeEvents[E]) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let live = true;
    try {
      onNativeEvent(event, (payload) => latest.current(payload))
        .then((off) => {
          if (live) unlisten = off;
          else off();
        })
        .catch((error: unknown) => console.warn(`Kan inte lyssna på ${event}:`, error));
    } catch (error) {
      console.warn(`Kan inte lyssna på ${event}:`, error);
    }
    return () => {
      live = false;
      unlisten?.();
    };
  }, [event]);
}
