import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent } from "../../native/updater";
import { createUpdateInstaller, type InstallDeps, type UpdateToast } from "./installUpdate";

// Waits for an event, however loaded the machine is.
const patience = { timeout: 30_000 };

let shown: UpdateToast[];
let busy: boolean[];
let relaunched: number;
let deps: InstallDeps;
let installUpdate: (update: Parameters<ReturnType<typeof createUpdateInstaller>["install"]>[0]) => Promise<void>;

function update(events: DownloadEvent[], fail?: Error) {
  return {
    version: "0.13.0",
    downloads: 0,
    async downloadAndInstall(onEvent?: (event: DownloadEvent) => void) {
      this.downloads += 1;
      for (const event of events) onEvent?.(event);
      if (fail) throw fail;
    },
  };
}

const MiB = 1_048_576;

beforeEach(() => {
  shown = [];
  busy = [];
  relaunched = 0;
  deps = {
    isBusy: async () => busy.shift() ?? false,
    show: (t) => void shown.push(t),
    relaunch: async () => void (relaunched += 1),
  };
  installUpdate = createUpdateInstaller(deps).install;
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const titles = () => shown.map((t) => `${t.title} | ${t.description}`);

describe("installUpdate", () => {
  it("follows the download in percent when the size is known, then restarts", async () => {
    const u = update([
      { event: "Started", data: { contentLength: 4 * MiB } },
      { event: "Progress", data: { chunkLength: MiB } },
      { event: "Progress", data: { chunkLength: 1 } },
      { event: "Progress", data: { chunkLength: 3 * MiB - 1 } },
      { event: "Finished" },
    ]);
    await installUpdate(u);
    expect(titles()).toEqual([
      "Laddar ner uppdatering… | v0.13.0 — förbereder nedladdning",
      "Laddar ner uppdatering… 25 % | 1 av 4 MB",
      "Laddar ner uppdatering… 100 % | 4 av 4 MB",
      "Installerar uppdateringen | Vokt stängs och startas om automatiskt om en stund.",
    ]);
    expect(relaunched).toBe(1);
  });

  it("replaces the toast once per 10 MiB without a content length", async () => {
    const chunks: DownloadEvent[] = Array.from({ length: 25 }, () => ({
      event: "Progress",
      data: { chunkLength: MiB },
    }));
    await installUpdate(update([{ event: "Started", data: {} }, ...chunks]));
    expect(titles().slice(1)).toEqual([
      "Laddar ner uppdatering… | 1 MB nedladdat",
      "Laddar ner uppdatering… | 10 MB nedladdat",
      "Laddar ner uppdatering… | 20 MB nedladdat",
    ]);
  });

  it("refuses while busy (also when the test fails) and installs when asked again afterwards", async () => {
    const u = update([]);
    busy = [true];
    await installUpdate(u);
    deps.isBusy = () => Promise.reject(new Error("no answer"));
    await installUpdate(u);
    expect(u.downloads).toBe(0);
    expect(shown.map((t) => [t.kind, t.title, t.action?.label])).toEqual([
      ["warning", "Vänta tills inspelningen sparats", "Uppdatera nu"],
      ["warning", "Vänta tills inspelningen sparats", "Uppdatera nu"],
    ]);
    deps.isBusy = async () => false;
    shown[1]!.action!.run();
    await vi.waitFor(() => expect(relaunched).toBe(1), patience);
    expect(u.downloads).toBe(1);
  });

  it("keeps a downloaded update waiting when a recording started meanwhile", async () => {
    const u = update([{ event: "Finished" }]);
    busy = [false, true];
    await installUpdate(u);
    expect(relaunched).toBe(0);
    expect(shown.at(-1)?.title).toBe("Vänta tills inspelningen sparats");
    shown.at(-1)!.action!.run();
    await vi.waitFor(() => expect(relaunched).toBe(1), patience);
    expect(u.downloads).toBe(1);
  });

  it("reports a failure with a retry and ignores a second click while one runs", async () => {
    const u = update([], new Error("network"));
    let release!: () => void;
    deps.isBusy = () => new Promise((done) => (release = () => done(false)));
    const first = installUpdate(u);
    await installUpdate(u);
    release();
    await first;
    expect(u.downloads).toBe(1);
    expect(shown.at(-1)).toMatchObject({
      kind: "error",
      title: "Uppdateringen misslyckades",
      description: "Kontrollera din uppkoppling och försök igen.",
      action: { label: "Försök igen" },
    });
    expect(console.error).toHaveBeenCalledWith("Updater: download/install failed", expect.any(Error));
    expect(relaunched).toBe(0);
  });
});

describe("update check", () => {
  it("asks once however often it is started, and offers only a found update", async () => {
    const { createUpdateCheck } = await import("./useUpdateCheck");
    const offered: string[] = [];
    let checks = 0;
    const found = createUpdateCheck({
      check: async () => {
        checks += 1;
        return update([]);
      },
      offer: (u) => void offered.push(u.version),
    });
    found.start();
    found.start();
    await vi.waitFor(() => expect(offered).toEqual(["0.13.0"]), patience);
    expect(checks).toBe(1);
    const none = createUpdateCheck({ check: async () => null, offer: (u) => void offered.push(u.version) });
    none.start();
    await Promise.resolve();
    expect(offered).toEqual(["0.13.0"]);
  });
});
