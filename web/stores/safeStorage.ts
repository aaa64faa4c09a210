import type { StateStorage } from "zustand/middleware";

// The page's local storage, or nothing when the web view does not let us reach it.
export function pageStorage(): Storage | null {
  try {
    const storage = globalThis.localStorage;
    return storage ?? null;
  } catch {
    return null;
  }
}

// A storage that never throws: a store keeps working in memory when writing fails.
export function safeStateStorage(): StateStorage {
  return {
    getItem(name) {
      try {
        return pageStorage()?.getItem(name) ?? null;
      } catch {
        return null;
      }
    },
    setItem(name, value) {
      const storage = pageStorage();
      try {
        if (!storage) throw new Error("local storage unavailable");
        storage.setItem(name, value);
      } catch (error) {
        console.warn(`Kan inte uppdatera ${name} i lokal lagring:`, error);
      }
    },
    removeItem(name) {
      try {
        pageStorage()?.removeItem(name);
      } catch (error) {
        console.warn(`Kan inte ta bort ${name} ur lokal lagring:`, error);
      }
    },
  };
}
