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

// `fail`: what the native side rejects with, its error text (or an Error of the page's own).
function update(events: DownloadEvent[], fail?: string | Error) {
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

describe("a failed update says why", () => {
  const cases = [
    {
      name: "a lost connection offers to try again",
      error: "NETWORK: Hämtningen av http://127.0.0.1:9/vokt.tar bröts av",
      title: "Uppdateringen misslyckades",
      description: "Hämtningen av http://127.0.0.1:9/vokt.tar bröts av. Kontrollera din uppkoppling och försök igen.",
      retry: true,
    },
    {
      name: "a bad signature does not",
      error: "Uppdateringens signatur stämmer inte",
      title: "Uppdateringen misslyckades",
      description: "Uppdateringens signatur stämmer inte.",
      retry: false,
    },
    {
      name: "another key does not",
      error: "Uppdateringen är signerad med en annan nyckel",
      title: "Uppdateringen misslyckades",
      description: "Uppdateringen är signerad med en annan nyckel.",
      retry: false,
    },
    {
      name: "a full disk does not",
      error: "Uppdateringen kunde inte packas upp (vokt/vokt-window.so): disken är full",
      title: "Uppdateringen misslyckades",
      description: "Uppdateringen kunde inte packas upp (vokt/vokt-window.so): disken är full.",
      retry: false,
    },
    {
      name: "a read-only installation names its package manager",
      error:
        "READ_ONLY: Vokt kan inte uppdatera sig själv här: mappen /opt/vokt är skrivskyddad. En sådan installation uppdateras av pakethanteraren.",
      title: "Uppdateringen kan inte installeras här",
      description:
        "Vokt kan inte uppdatera sig själv här: mappen /opt/vokt är skrivskyddad. En sådan installation uppdateras av pakethanteraren.",
      retry: false,
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const u = update([], c.error);
      await installUpdate(u);
      expect(shown.at(-1)).toMatchObject({ kind: "error", title: c.title, description: c.description });
      expect(shown.at(-1)!.action?.label).toBe(c.retry ? "Försök igen" : undefined);
      if (c.retry) {
        shown.at(-1)!.action!.run();
        await vi.waitFor(() => expect(u.downloads).toBe(2), patience);
      }
    });
  }

  it("does not offer a read-only installation's update again in that run", async () => {
    const u = update([], "READ_ONLY: Vokt kan inte uppdatera sig själv här: mappen /usr/lib/vokt är skrivskyddad.");
    await installUpdate(u);
    await installUpdate(u);
    expect(u.downloads).toBe(1);
    expect(shown.map((t) => t.title)).toEqual([
      "Laddar ner uppdatering…",
      "Uppdateringen kan inte installeras här",
      "Uppdateringen kan inte installeras här",
    ]);
    expect(shown.every((t) => t.action === undefined)).toBe(true);
  });

  it("tells an installed update whose restart failed apart from a failed install", async () => {
    deps.relaunch = () => Promise.reject("Vokt kunde inte startas om: programmet är inte byggt för den här datorn");
    installUpdate = createUpdateInstaller(deps).install;
    const u = update([{ event: "Finished" }]);
    await installUpdate(u);
    expect(shown.at(-1)).toEqual({
      kind: "error",
      title: "Uppdateringen är installerad men Vokt kunde inte startas om",
      description:
        "Vokt kunde inte startas om: programmet är inte byggt för den här datorn. Starta Vokt igen för att använda den nya versionen.",
    });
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
