// The home view signed in, in cloud mode, with a library, the scripted cloud service and the
// native upload answered from the test: what each upload sent, and its answers held on request.
import type { Page } from "playwright-core";
import { nativeLibrary } from "../fake-native/index.ts";
import type { RecordingApp } from "../browser/recordingApp.ts";
import type { CloudAnswer } from "../browser/cloudRoutes.ts";
import { libraryRow, segment, startHome } from "../home/homeApp.ts";

export { libraryRow, segment };

export interface CloudHomeOptions {
  recordings: Record<string, unknown>[];
  cloud?: Record<string, CloudAnswer | CloudAnswer[]>;
  settings?: Record<string, unknown>;
  // What the native upload answers: a job, or a promise of one (held until the test says).
  upload?: (args: Record<string, unknown>) => unknown;
  storage?: Record<string, string>;
}

export interface CloudHome extends RecordingApp {
  uploads: Record<string, unknown>[];
}

// The answer of the native upload for a job the service took.
export const sentJob = (job: unknown, status = 200) => ({
  outcome: "sent",
  status,
  body: JSON.stringify(job),
  format: "opus",
  size_bytes: 2_000_000,
  duration_secs: 600,
  channels: 2,
  opus_bitrate: 24_000,
});

export const completedJob = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  status: "COMPLETED",
  result: { text: "Omtranskriberad text från molnet" },
  analysis: {
    summary: "Molnets sammanfattning",
    key_decisions: ["Beslut ett"],
    action_items: ["Åtgärd ett"],
    template_used: "general",
  },
  ...extra,
});

export async function startCloudHome(options: CloudHomeOptions): Promise<CloudHome> {
  const uploads: Record<string, unknown>[] = [];
  const segments: Record<number, unknown[]> = {};
  for (const row of options.recordings) {
    const id = row.id as number;
    segments[id] = [segment(1, id, 1, `Hej från möte ${id}`, "DU"), segment(2, id, 3, "Välkomna", "MÖTET")];
  }
  const app = await startHome({
    mode: "cloud",
    signedIn: true,
    // The page's clock runs on by itself; a test that waits for time runs it on (`later`).
    fakeClock: true,
    extraStorage: {
      "vokt-settings": JSON.stringify({
        state: {
          recordingMode: "cloud",
          cloudDiarizationMode: "merged",
          cloudChoicePending: false,
          modeExplicitlySet: true,
          cloudSync: false,
          micIsSingleSpeaker: true,
          ...options.settings,
        },
        version: 10,
      }),
      ...options.storage,
    },
    cloud: options.cloud,
    library: { recordings: options.recordings, segments } as never,
    handlers: {
      upload_cloud_audio: async (args) => {
        uploads.push(args);
        return options.upload ? await options.upload(args) : sentJob(completedJob("job-1"));
      },
    },
  });
  return { ...app, uploads };
}

// Runs the page's clock on by `ms` (its timers fire at once), then gives the work they started a
// moment of real time to reach the fake services and the library.
export async function later(page: Page, ms: number): Promise<void> {
  if (ms > 0) await page.clock.runFor(ms);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
}

// Runs the page's clock on a step at a time until `done` holds: for the waits the page makes
// between tries. Fails after `limitMs` of the page's time.
export async function laterUntil(
  page: Page,
  done: () => Promise<boolean> | boolean,
  what: string,
  stepMs = 2_000,
  limitMs = 300_000,
): Promise<void> {
  for (let ran = 0; !(await done()); ran += stepMs) {
    if (ran >= limitMs) throw new Error(`${what}: not within ${limitMs} ms of the page's clock`);
    await later(page, stepMs);
  }
}

// The text fields an upload sent, by name.
export const uploadFields = (args: Record<string, unknown> | undefined) =>
  new Map((args?.fields ?? []) as [string, string][]);

export async function libraryRowNow(page: Page, id: number): Promise<Record<string, unknown> | undefined> {
  return (await nativeLibrary(page))?.recordings.find((r) => r.id === id);
}

export const actionsMenu = (page: Page) =>
  page.locator('[data-panel-header="transcript"]').getByRole("button", { name: "Fler åtgärder" });

export async function menuItems(page: Page): Promise<string[]> {
  await actionsMenu(page).click();
  const items = await page.getByRole("menuitem").allTextContents();
  await page.keyboard.press("Escape");
  return items;
}

export async function chooseMenuItem(page: Page, label: string): Promise<void> {
  await actionsMenu(page).click();
  await page.getByRole("menuitem", { name: label }).click();
}

// A promise the test settles later, and a way to wait until something asked for it.
export function heldValue<T>() {
  let resolve!: (value: T) => void;
  let asked!: () => void;
  const askedFor = new Promise<void>((r) => (asked = r));
  const value = new Promise<T>((r) => (resolve = r));
  return {
    get: () => {
      asked();
      return value;
    },
    askedFor,
    resolve,
  };
}
