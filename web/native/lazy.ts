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

// A loader for one lazily fetched module: `glob` is that module's import.meta.glob, `path` its
// key there (and the name in the error when the build has no such module). Callers mark the call
// pure, so that a loader nobody uses leaves its chunk out of the build.
export function lazyModule(glob: Loaders, path: string): <M = unknown>() => Promise<M> {
  return <M>() => loadFrom<M>(glob, path);
}

// Restarting the program ("plugin:process|restart").
export const loadProcessCalls = /* @__PURE__ */ lazyModule(import.meta.glob("./process.ts"), "./process.ts");

// Opening a path and revealing items in their folder ("plugin:opener|…").
export const loadOpenerCalls = /* @__PURE__ */ lazyModule(import.meta.glob("./opener.ts"), "./opener.ts");

// Update check, download and install ("plugin:updater|…").
export const loadUpdaterCalls = /* @__PURE__ */ lazyModule(import.meta.glob("./updater.ts"), "./updater.ts");
