// Parts of the interface that are fetched only the first time they are needed. Each loader
// imports its module relatively, so the build emits it as a chunk of its own beside the main
// bundle, and the chunk imports the bridge back from the main bundle.
//
// The loaders go through import.meta.glob so that the build still succeeds while a module does
// not exist yet; callers name the module's type where they use it:
//   const { relaunch } = await loadProcessCalls<typeof import("./process")>();

type Loaders = Record<string, () => Promise<unknown>>;

export function loadFrom<M>(loaders: Loaders, path: string): Promise<M> {
  const load = loaders[path];
  if (!load) return Promise.reject(new Error(`Modulen ${path} finns inte i den här versionen`));
  return load() as Promise<M>;
}

const processCalls = import.meta.glob("./process.ts");
const openerCalls = import.meta.glob("./opener.ts");
const updaterCalls = import.meta.glob("./updater.ts");

// Restarting the program ("plugin:process|restart").
export function loadProcessCalls<M = unknown>(): Promise<M> {
  return loadFrom<M>(processCalls, "./process.ts");
}

// Opening a path and revealing items in their folder ("plugin:opener|…").
export function loadOpenerCalls<M = unknown>(): Promise<M> {
  return loadFrom<M>(openerCalls, "./opener.ts");
}

// Update check, download and install ("plugin:updater|…").
export function loadUpdaterCalls<M = unknown>(): Promise<M> {
  return loadFrom<M>(updaterCalls, "./updater.ts");
}
