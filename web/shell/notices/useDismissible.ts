import { useCallback, useState } from "react";
import { pageStorage } from "../../stores/safeStorage";

function stored(key: string): string | null {
  try {
    return pageStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// A dismissed flag kept in local storage under `key`; dismissed while the stored text is `value`.
export function useDismissible(key: string, value = "1") {
  const [storedValue, setStoredValue] = useState(() => stored(key));
  const dismiss = useCallback(() => {
    try {
      pageStorage()?.setItem(key, value);
    } catch {
      // hidden for this run only
    }
    setStoredValue(value);
  }, [key, value]);
  return { dismissed: storedValue === value, dismiss };
}
