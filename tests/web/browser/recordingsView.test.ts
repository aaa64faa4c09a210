// The library page against the fake native side's library: the status columns, selection and
// export, delete, open and "Synka".
import { afterEach, describe, expect, it } from "vitest";
import {
  nativeCalls,
  nativeLibrary,
  releaseNative,
  setNativeAnswer,
  waitForHeldCalls,
  waitForNativeCall,
} from "../fake-native/index.ts";
import { startApp, toast, type StartedApp } from "./appStart.ts";
import { libraryRow } from "./libraryRows.ts";


// Newest first, as the page lists them.
const library = [
  libraryRow(7, { has_segments: false, cloud_transcript: "Bara molnet" }),
  libraryRow(6, { sync_status: "uploaded", cloud_job_id: "job-1" }),
  libraryRow(5, { audio_deleted: true }),
  libraryRow(4, { processing_state: "recovered" }),
  libraryRow(3, { processing_state: "interrupted", has_segments: false }),
  libraryRow(2, { processing_state: "interrupted" }),
  libraryRow(1, { processing_state: "processing", duration_sec: 3725.9, analysis_json: '{"summary":"Kort"' }),
];

const signedIn = {
  vokt_auth: JSON.stringify({
    token: "tok-1",
    userId: "42",
    email: "anna@example.se",
    expiresAt: Math.floor(Date.now() / 1000) + 3600,
    isSignedIn: true,
  }),
};

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

async function openLibrary(options: Parameters<typeof startApp>[0] = {}) {
  // The feedback questionnaire, which opens by itself some seconds after the start when this many
  // meetings have text, is declined: on a slow machine it would cover the rows' buttons.
  const declined = { declined: true, snoozeUntil: null, lastShownAt: null, ignoredInARow: 0, done: [] };
  app = await startApp({
    library: { recordings: library },
    ...options,
    storage: { vokt_feedback: JSON.stringify(declined), ...options.storage },
  });
  await app.page.getByRole("button", { name: "Inspelningar" }).click();
  await app.page.getByRole("heading", { name: "Inspelningar" }).waitFor();
  if ((options.library?.recordings ?? library).length > 0) await app.page.locator("tbody tr").first().waitFor();
  return app;
}

const row = (id: number) => app!.page.locator(`tr[data-recording-id="${id}"]`);

// The program's own delete question: its text once it shows, with "Avbryt" focused; then the
// answer pressed.
async function answerDelete(label: "Avbryt" | "Radera") {
  const dialog = app!.page.getByRole("dialog", { name: "Radera inspelningen?" });
  await dialog.waitFor();
  const question = await dialog.locator("p").textContent();
  expect(await dialog.getByRole("button", { name: "Avbryt" }).evaluate((b) => b === document.activeElement)).toBe(true);
  await dialog.getByRole("button", { name: label }).click();
  await dialog.waitFor({ state: "detached" });
  return question;
}

async function cells(id: number) {
  const r = row(id);
  const badge = async (column: string) => {
    const chip = r.locator(`td[data-column="${column}"] span[data-tone]`);
    return { label: (await chip.textContent())?.trim(), title: await chip.getAttribute("title") };
  };
  return {
    audio: await badge("audio"),
    text: await badge("text"),
    cloud: await badge("cloud"),
    synka: await r.getByRole("button", { name: "Synka" }).count(),
    checkbox: await r.getByRole("checkbox", { name: "Välj för export" }).isEnabled(),
  };
}

describe("the recordings table", () => {
  it("shows every row's states as the badge table says, with their tooltips", async () => {
    const { page } = await openLibrary();
    const found = Object.fromEntries(await Promise.all(library.map(async (r) => [r.id, await cells(r.id)])));
    const label = (id: number) => [
      found[id].audio.label,
      found[id].text.label,
      found[id].cloud.label,
      found[id].synka,
      found[id].checkbox,
    ];
    expect(label(1)).toEqual(["Finns", "Bearbetas", "Ej synkad", 1, true]);
    expect(label(2)).toEqual(["Finns", "Ofullständig", "Ej synkad", 1, true]);
    expect(label(3)).toEqual(["Finns", "Återställd inspelning", "Ej synkad", 1, false]);
    expect(label(4)).toEqual(["Finns", "Finns", "Ej synkad", 1, true]);
    expect(label(5)).toEqual(["Saknas", "Finns", "Kan inte synkas", 0, true]);
    expect(label(6)).toEqual(["Finns", "Finns", "Synkad", 0, true]);
    expect(label(7)).toEqual(["Finns", "Saknas", "Ej synkad", 1, true]);
    expect(found[1].text.title).toBe("Inspelningen är sparad. Texten fylls på medan transkriberingen blir klar.");
    expect(found[3].text.title).toBe(
      "Ljudet är sparat, men texten hann inte bli klar innan transkriberingen avbröts eller Vokt stängdes.",
    );
    expect(found[2].text.title).toBe(
      "Transkriberingen avbröts innan den var klar. Ljudet är helt, men slutet av texten kan saknas.",
    );
    expect(found[5].audio.title).toMatch(/^Ljudfilen finns inte längre på datorn — gallrad/);
    expect(found[5].cloud.title).toBe("Synk laddar upp ljudfilen, och den finns inte längre på datorn");
    expect(found[7].cloud.title).toBe("Finns bara på den här datorn. Synka för att se den i dashboarden på vokt.se.");
    expect(found[6].cloud.title).toBeNull();
    expect(await row(3).getByRole("checkbox").getAttribute("title")).toBe(
      "Ingen transkription eller analys att exportera",
    );
    expect(await row(1).locator("td").nth(3).textContent()).toBe("01:02:05");
    expect(await row(1).locator("td").nth(2).textContent()).toBe("session_1.wav");
    expect(await page.getByTestId("selection-text").textContent()).toBe("Välj möten att exportera");
    expect(await page.getByRole("button", { name: "Exportera valda" }).isDisabled()).toBe(true);
  });

  it("says nothing of an empty library while the library is still being read", async () => {
    const declined = { declined: true, snoozeUntil: null, lastShownAt: null, ignoredInARow: 0, done: [] };
    app = await startApp({ answers: { get_recordings: { hold: true } }, storage: { vokt_feedback: JSON.stringify(declined) } });
    const { page } = app;
    await page.getByRole("button", { name: "Inspelningar" }).click();
    await waitForHeldCalls(page, "get_recordings");
    expect(await page.getByText("Inga inspelningar än.").count()).toBe(0);
    while (await releaseNative(page, "get_recordings", { value: [libraryRow(1)] }));
    await row(1).waitFor();
    expect(await page.getByText("Inga inspelningar än.").count()).toBe(0);
  });

  it("an empty library shows its card and no selection line", async () => {
    const { page } = await openLibrary({ library: { recordings: [] } });
    await page.getByText("Inga inspelningar än.").waitFor();
    expect(await page.getByRole("button", { name: "Exportera valda" }).count()).toBe(0);
    expect(await page.getByText("Välj möten att exportera").count()).toBe(0);
  });
});

describe("selection, export and delete", () => {
  it("selects, exports the selection through the dialog, and keeps only rows still there", async () => {
    const { page } = await openLibrary();
    const all = page.getByRole("checkbox", { name: "Välj alla" });
    await row(7).getByRole("checkbox").check();
    await row(2).getByRole("checkbox").check();
    await page.getByText("2 valda").waitFor();
    expect(await all.evaluate((box: HTMLInputElement) => box.indeterminate)).toBe(true);

    await page.getByRole("button", { name: "Exportera valda" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Exportera 2 möten").waitFor();
    expect(await dialog.getByRole("radio", { name: "Bara protokoll" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await row(2).getByRole("button", { name: "Radera permanent" }).click();
    await answerDelete("Radera");
    await page.getByText("1 valda").waitFor();
    expect((await nativeLibrary(page))?.recordings.map((r) => r.id)).not.toContain(2);

    await all.check();
    await page.getByText("5 valda").waitFor();
    await all.uncheck();
    await page.getByText("Välj möten att exportera").waitFor();
  });

  it("a declined question keeps the row; a recording being finished is refused before any question", async () => {
    const { page } = await openLibrary();
    const trash = row(4).getByRole("button", { name: "Radera permanent" });
    await trash.click();
    expect(await answerDelete("Avbryt")).toBe(
      "Är du säker på att du vill radera denna inspelning? Detta tar bort filen permanent.",
    );
    // The dialog hands the focus back in a task after it has gone.
    await expect.poll(() => trash.evaluate((b) => b === document.activeElement)).toBe(true);
    await row(1).getByRole("button", { name: "Radera permanent" }).click();
    await toast(page, "Vänta tills mötet är klart.").waitFor();
    expect(await page.getByRole("dialog", { name: "Radera inspelningen?" }).count()).toBe(0);
    expect(await nativeCalls(page, "delete_recording_db")).toEqual([]);
    expect((await nativeLibrary(page))?.recordings).toHaveLength(7);
  });
});

describe("a thousand meetings and the keyboard", () => {
  // Every third meeting has nothing to export.
  // Newest first by their hour, as the page lists them.
  const many = Array.from({ length: 1000 }, (_, i) =>
    libraryRow(1000 - i, {
      created_at: new Date(Date.UTC(2025, 0, 1) + (1000 - i) * 3_600_000).toISOString(),
      ...(i % 3 === 2 ? { has_segments: false } : {}),
    }),
  );
  const focusedRow = () =>
    app!.page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.recordingId ?? null);
  const drawnRows = () => app!.page.locator("tbody tr").count();

  it("draws only the rows near the screen, and selects and counts all of them", async () => {
    const { page } = await openLibrary({ library: { recordings: many } });
    expect(await drawnRows()).toBeLessThan(60);
    await page.getByRole("checkbox", { name: "Välj alla" }).check();
    await page.getByText("667 valda").waitFor();
    await page.getByRole("button", { name: "Exportera valda" }).click();
    const exporting = page.getByRole("dialog", { name: /Exportera/ });
    await exporting.getByText("Exportera 667 möten").waitFor();
    await page.keyboard.press("Escape");
    await exporting.waitFor({ state: "detached" });
    // The last row, drawn once it is scrolled to, keeps its tick.
    await page.getByTestId("recordings-scroller").evaluate((element) => (element.scrollTop = element.scrollHeight));
    await row(1).waitFor();
    expect(await row(1).getByRole("checkbox").isChecked()).toBe(true);
    expect(await drawnRows()).toBeLessThan(60);
  });

  // Without a GPU the page paints without compositing: every scrolled frame paints the
  // scroller's box again, with whatever the boxes under it draw there. A blurred shadow among
  // them cost each frame several times what the rows cost.
  it("draws no blurred shadow under the scrolling list", async () => {
    const { page } = await openLibrary({ library: { recordings: many } });
    const blurred = await page.getByTestId("recordings-scroller").evaluate((scroller) => {
      const found: string[] = [];
      for (let box: Element | null = scroller; box !== null; box = box.parentElement) {
        const shadow = getComputedStyle(box).boxShadow;
        if (shadow === "none") continue;
        // Each shadow is "color x y blur spread"; the colour may hold commas of its own.
        const blurs = [...shadow.matchAll(/(-?[\d.]+)px\s+(-?[\d.]+)px\s+(-?[\d.]+)px/g)].map((m) => Number(m[3]));
        if (blurs.some((blur) => blur > 0)) found.push(`${box.tagName.toLowerCase()}.${box.className}: ${shadow}`);
      }
      return found;
    });
    expect(blurred).toEqual([]);
  });

  it("Tab reaches the rows, the keys move between them as far as the last, and Enter opens one", async () => {
    const { page } = await openLibrary({ library: { recordings: many } });
    await page.getByRole("checkbox", { name: "Välj alla" }).focus();
    await page.keyboard.press("Tab");
    expect(await focusedRow()).toBe("1000");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe("998");
    await page.keyboard.press("ArrowUp");
    expect(await focusedRow()).toBe("999");
    await page.keyboard.press("Space");
    expect(await row(999).getByRole("checkbox").isChecked()).toBe(true);
    await page.keyboard.press("End");
    await expect.poll(focusedRow).toBe("1");
    await page.keyboard.press("PageUp");
    await expect.poll(async () => Number(await focusedRow())).toBeGreaterThan(2);
    await page.keyboard.press("Home");
    await expect.poll(focusedRow).toBe("1000");
    // Away and back with Shift+Tab and Tab: the focus comes back to the row it left.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    expect(await focusedRow()).toBe("999");
    await page.keyboard.press("Enter");
    await page.locator('[aria-current="page"]', { hasText: "Hem" }).waitFor();
  });

  it("a deleted row hands the focus to the row now in its place", async () => {
    const { page } = await openLibrary({ library: { recordings: many.slice(0, 5) } });
    await row(999).focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Radera permanent");
    await page.keyboard.press("Enter");
    await answerDelete("Radera");
    await expect.poll(focusedRow).toBe("998");
  });
});

describe("open", () => {
  it("opens a row in the home view, also when its minutes do not parse", async () => {
    const { page } = await openLibrary();
    await row(1).locator("td").nth(1).click();
    await page.locator('[aria-current="page"]', { hasText: "Hem" }).waitFor();
    expect(app!.errors.some((e) => e.startsWith("Failed to parse analysis_json:"))).toBe(true);
  });
});

describe("Synka", () => {
  const sent = (status: number, body: string) => ({
    value: {
      outcome: "sent",
      status,
      body,
      format: "wav",
      size_bytes: 1000,
      duration_secs: 60,
      channels: 2,
      opus_bitrate: 0,
    },
  });

  it("uploads the row's audio, marks it synced and tells where it shows", async () => {
    const { page } = await openLibrary({
      storage: signedIn,
      answers: { upload_cloud_audio: sent(200, JSON.stringify({ id: "job-5", status: "PENDING" })) },
    });
    await row(4).getByRole("button", { name: "Synka" }).click();
    await toast(page, "Synkad till molnet — visas nu i dashboarden på vokt.se.").waitFor();
    const upload = await waitForNativeCall(page, "upload_cloud_audio");
    expect(upload.args).toMatchObject({
      path: "/r/session_4.wav",
      url: "https://api.vokt.se/api/v1/jobs",
      token: "tok-1",
    });
    expect(upload.args.fields).toEqual(
      expect.arrayContaining([
        ["template_id", "general"],
        ["perform_analysis", "true"],
        ["persist", "true"],
      ]),
    );
    expect((await nativeCalls(page, "update_recording_status"))[0]?.args).toEqual({
      id: 4,
      status: "uploaded",
      cloudJobId: "job-5",
    });
    await row(4).getByText("Synkad").waitFor();
    expect(await row(4).getByRole("button", { name: "Synka" }).count()).toBe(0);
  });

  it.each([
    [sent(401, JSON.stringify({ detail: "expired" })), "Din session är inte längre giltig. Logga in igen."],
    [sent(500, JSON.stringify({ detail: "trasig" })), "Synk misslyckades: Kunde inte ladda upp: trasig"],
  ])("a refused upload is reported and the row stays unsynced (%#)", async (answer, text) => {
    const { page } = await openLibrary({ storage: signedIn, answers: { upload_cloud_audio: answer } });
    await row(4).getByRole("button", { name: "Synka" }).click();
    await toast(page, text).waitFor();
    expect(await nativeCalls(page, "update_recording_status")).toEqual([]);
    await row(4).getByRole("button", { name: "Synka" }).waitFor();
    expect(await row(4).locator('td[data-column="cloud"]').textContent()).toBe("Ej synkad");
  });

  it("holds the upload's claim: the row cannot be deleted meanwhile; a deleted row's pending jobs are forgotten", async () => {
    // Entries of another account, so the resume at sign-in leaves them alone.
    const entry = (recordingId: number, purpose: string) => ({
      recordingId,
      purpose,
      key: `k-${recordingId}`,
      jobId: `j-${recordingId}`,
      startedAt: Date.now(),
      userId: "7",
    });
    const pending = { "2:autosync": entry(2, "autosync"), "3:retranscribe": entry(3, "retranscribe") };
    const { page } = await openLibrary({
      storage: { ...signedIn, "vokt-pending-cloud-jobs": JSON.stringify({ state: { jobs: pending }, version: 1 }) },
      answers: { upload_cloud_audio: { hold: true } },
    });
    await row(4).getByRole("button", { name: "Synka" }).click();
    await waitForHeldCalls(page, "upload_cloud_audio");
    await row(4).getByRole("button", { name: "Radera permanent" }).click();
    await toast(page, "Vänta tills mötet är klart.").waitFor();
    expect(await page.getByRole("dialog", { name: "Radera inspelningen?" }).count()).toBe(0);
    await releaseNative(page, "upload_cloud_audio", sent(200, JSON.stringify({ id: "job-4", status: "PENDING" })));
    await toast(page, "Synkad till molnet — visas nu i dashboarden på vokt.se.").waitFor();

    // The toasts of the sync lie over the last rows' buttons: this one is pressed from the keyboard.
    await row(2).getByRole("button", { name: "Radera permanent" }).focus();
    await page.keyboard.press("Enter");
    await answerDelete("Radera");
    await expect.poll(async () => (await nativeLibrary(page))?.recordings.map((r) => r.id)).not.toContain(2);
    const stored = await page.evaluate(() => localStorage.getItem("vokt-pending-cloud-jobs"));
    expect(JSON.parse(stored ?? "null")).toEqual({ state: { jobs: { "3:retranscribe": pending["3:retranscribe"] } }, version: 1 });
    expect(await nativeCalls(page, "delete_recording_db")).toHaveLength(1);
  });

  it("signed out, nothing is uploaded", async () => {
    const { page } = await openLibrary();
    await row(4).getByRole("button", { name: "Synka" }).click();
    await toast(page, "Logga in för att synka till molnet.").waitFor();
    expect(await nativeCalls(page, "upload_cloud_audio")).toEqual([]);
  });
});
