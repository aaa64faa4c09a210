import { describe, expect, it } from "vitest";
import { lazyModule, loadFrom } from "./lazy";

describe("loadFrom", () => {
  it("imports the named module and says which one is missing otherwise", async () => {
    const module = { relaunch: () => "ok" };
    const loaders = { "./process.ts": () => Promise.resolve(module) };
    await expect(loadFrom<typeof module>(loaders, "./process.ts")).resolves.toBe(module);
    await expect(loadFrom(loaders, "./updater.ts")).rejects.toThrow(
      "Modulen ./updater.ts finns inte i den här versionen",
    );
  });

  it("passes a failed fetch of the chunk on to the caller", async () => {
    const loaders = { "./zip.ts": () => Promise.reject(new Error("Failed to fetch dynamically imported module")) };
    await expect(loadFrom(loaders, "./zip.ts")).rejects.toThrow("Failed to fetch");
  });

  it("gives one loader per module that loads it on each call and names it when it is missing", async () => {
    const module = { writeZip: () => "zip" };
    let loads = 0;
    const load = lazyModule({ "./zip.ts": () => (loads++, Promise.resolve(module)) }, "./zip.ts");
    await expect(load<typeof module>()).resolves.toBe(module);
    await expect(load()).resolves.toBe(module);
    expect(loads).toBe(2);
    await expect(lazyModule({}, "./renderPdf.ts")()).rejects.toThrow(
      "Modulen ./renderPdf.ts finns inte i den här versionen",
    );
  });
});
