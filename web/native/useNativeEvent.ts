import { useEffect, useRef } from "react";
import { listen, type UnlistenFn } from "./bridge";

// Listens to a native event while the component is mounted. Registration is asynchronous: an
// event that arrives before it is in place is not seen.
export function useNativeEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let live = true;
    try {
      listen<T>(event, (message) => latest.current(message.payload))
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
