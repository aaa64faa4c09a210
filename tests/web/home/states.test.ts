// Every state of the home view, from the stores the recording bar and the library fill, each
// with a screenshot.
import { afterEach, describe, expect, it } from "vitest";
import { emitNative, nativeCalls, waitForNativeCall } from "../fake-native/index.ts";
import { heldAnswers, startRecording, stopRecording, type RecordingApp } from "../browser/recordingApp.ts";
import {
  libraryRow,
  minutesJson,
  minutesPane,
  openRow,
  sayLive,
  segment,
  shot,
  shownTurns,
  startHome,
  todayRow,
} from "./homeApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const transcriptHeader = (page: RecordingApp["page"]) => page.locator('[data-panel-header="transcript"]');

describe("the home view's states", () => {
  it("ready, listening, recording, finishing and saved, along one recording", async () => {
    app = await startHome({
      library: {
        recordings: [libraryRow(1)],
        segments: {
          1: [segment(1, 1, 1, "Hej alla", "DU"), segment(2, 1, 2, "Välkomna", "MÖTET")],
        },
      },
    });
    const { page } = app;
    const protocol = minutesPane(page);

    await page.getByText("Redo för mötet").waitFor();
    await protocol.getByText("Starta inspelningen för att se transkribering i realtid.").waitFor();
    expect(await transcriptHeader(page).getByRole("button", { name: "Kopiera transkription" }).count()).toBe(0);
    expect(await transcriptHeader(page).getByRole("button", { name: "Exportera" }).count()).toBe(0);
    await shot(page, "ready");

    await startRecording(page);
    await page.getByTestId("listening-centre").waitFor();
    await protocol.getByText("AI-analysen kan startas när inspelningen är klar.").waitFor();
    await shot(page, "listening");

    await sayLive(page, "Hej alla", "DU", 1);
    await sayLive(page, "Välkomna", "MÖTET", 2);
    await expect.poll(() => shownTurns(page)).toEqual(["Du: Hej alla", "Mötet: Välkomna"]);
    expect(await page.getByTestId("listening-centre").count()).toBe(0);
    expect(await page.locator("#transcript-panel [data-testid=listening-indicator]").count()).toBe(1);
    expect(await transcriptHeader(page).getByRole("button", { name: "Exportera" }).isDisabled()).toBe(true);
    expect(await transcriptHeader(page).getByRole("button", { name: "Fler åtgärder" }).count()).toBe(0);
    expect(await protocol.getByRole("button", { name: "Skapa protokoll" }).count()).toBe(0);
    await shot(page, "recording");

    await stopRecording(page);
    await page.getByText("Slutför transkribering... vänta").waitFor();
    await page.getByTestId("finishing-notice").getByRole("button", { name: "Avbryt" }).waitFor();
    expect(await protocol.getByRole("button", { name: "Skapa protokoll" }).count()).toBe(0);
    expect(await transcriptHeader(page).getByRole("button", { name: "Exportera" }).isDisabled()).toBe(true);
    await shot(page, "finishing");

    await emitNative(page, "history-updated", libraryRow(1));
    await waitForNativeCall(page, "get_recording_segments");
    await page.getByTestId("finishing-notice").waitFor({ state: "detached" });
    await protocol.getByRole("button", { name: "Skapa protokoll" }).waitFor();
    await protocol.getByText("Skapa ett AI-protokoll med sammanfattning, beslut och åtgärder.").waitFor();
    expect(await shownTurns(page)).toEqual(["Du: Hej alla", "Mötet: Välkomna"]);
    expect(await transcriptHeader(page).getByRole("button", { name: "Exportera" }).isEnabled()).toBe(true);
    await transcriptHeader(page).getByRole("button", { name: "Fler åtgärder" }).waitFor();
    expect(await page.getByTestId("history-banner").count()).toBe(0);
    await shot(page, "saved");
  });

  it("finishing: Avbryt cancels the transcription and stops", async () => {
    app = await startHome();
    const { page } = app;
    await startRecording(page);
    await sayLive(page, "Något", "DU", 1);
    await stopRecording(page);
    await page.getByTestId("finishing-notice").getByRole("button", { name: "Avbryt" }).click();
    await page.getByTestId("finishing-notice").waitFor({ state: "detached" });
    await waitForNativeCall(page, "cancel_transcription");
    expect((await nativeCalls(page, "stop_recording")).length).toBeGreaterThanOrEqual(2);
  });

  it("a cloud recording that runs locally shows the local badge", async () => {
    app = await startHome({ mode: "cloud" });
    const { page } = app;
    await startRecording(page);
    await sayLive(page, "Lokalt ändå", "DU", 1);
    await page.getByText("Lokalt (molnet ej tillgängligt)").waitFor();
  });

  it("opened from the library: banner, both transcripts, the minutes, and Stäng back to ready", async () => {
    app = await startHome({
      library: {
        recordings: [
          todayRow(3, {
            cloud_transcript: "Molnets hela text",
            analysis_json: minutesJson,
          }),
        ],
        segments: {
          3: [segment(1, 3, 4, "Sen", "MÖTET 1"), segment(2, 3, 1, "Först", "DU")],
        },
      },
    });
    const { page } = app;
    await openRow(page, 3);
    expect(await page.getByTestId("history-banner-text").textContent()).toBe("Idag • 00:12:34");
    const cloud = page.getByRole("button", { name: "KB-Whisper Large" });
    await cloud.waitFor();
    expect(await cloud.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => shownTurns(page)).toEqual(["Molnets hela text"]);
    const protocol = minutesPane(page);
    await protocol.getByText("Vi gick igenom budgeten.").waitFor();
    expect(await protocol.locator("li").allTextContents()).toEqual([
      "•Budgeten godkänns",
      "•Nästa möte i mars",
      "Eva skickar protokollet",
    ]);
    expect(await protocol.getAttribute("data-ai-generated")).toBe("true");
    await protocol.getByRole("button", { name: "Analysera igen" }).waitFor();
    await shot(page, "library-minutes");

    await page.getByRole("button", { name: "Lokal", exact: true }).click();
    await expect.poll(() => shownTurns(page)).toEqual(["Du: Först", "Mötet 1: Sen"]);
    await shot(page, "library-local");

    await page.getByTestId("history-banner").getByRole("button", { name: "Stäng" }).click();
    await page.getByText("Redo för mötet").waitFor();
    expect(await protocol.getAttribute("data-ai-generated")).toBeNull();
    await protocol.getByText("Starta inspelningen för att se transkribering i realtid.").waitFor();
    expect(await shownTurns(page)).toEqual([]);
  });

  it.each([
    [
      "a cloud transcript only: paragraphs at pauses, the cloud badge and the 24 h note",
      libraryRow(4, {
        has_segments: false,
        sync_status: "synced",
        cloud_job_id: "job-4",
        analysis_json: minutesJson,
        cloud_segments: JSON.stringify([
          {
            start_time: 0,
            end_time: 1,
            text: "Första stycket",
            speaker: "MOLN",
          },
          {
            start_time: 1.2,
            end_time: 2,
            text: "fortsätter.",
            speaker: "MOLN",
          },
          {
            start_time: 5,
            end_time: 6,
            text: "Andra stycket.",
            speaker: "MOLN",
          },
        ]),
      }),
      ["Första stycket fortsätter.", "Andra stycket."],
      "cloud-paragraphs",
    ],
    [
      "minutes that do not parse: no minutes",
      libraryRow(5, { analysis_json: "[1, 2]" }),
      ["Du: Bara lokalt"],
      "malformed-minutes",
    ],
  ])("%s", async (_name, row, turns, name) => {
    const id = row.id;
    app = await startHome({
      library: {
        recordings: [row],
        segments: { [id]: [segment(1, id, 1, "Bara lokalt")] },
      },
    });
    const { page } = app;
    await openRow(page, id);
    await expect.poll(() => shownTurns(page)).toEqual(turns);
    const protocol = minutesPane(page);
    if (name === "cloud-paragraphs") {
      await page.getByText("Ljud raderas automatiskt om 24 h (GDPR)").waitFor();
      await page.locator("#transcript-panel").getByText("KB-Whisper Large", { exact: true }).waitFor();
      expect(await protocol.getAttribute("data-ai-generated")).toBe("true");
    } else {
      await protocol.getByRole("button", { name: "Skapa protokoll" }).waitFor();
      expect(await protocol.getAttribute("data-ai-generated")).toBeNull();
    }
    await shot(page, name);
  });

  it("following a cloud job: the minutes pane shows the job's status", async () => {
    app = await startHome({
      library: {
        recordings: [libraryRow(6, { sync_status: "uploaded", cloud_job_id: "job-6" })],
        segments: { 6: [segment(1, 6, 1, "Skickat till molnet")] },
      },
    });
    const { page } = app;
    await openRow(page, 6);
    await minutesPane(page).getByTestId("minutes-followed").waitFor();
    await minutesPane(page).getByText("Analyserar kontext, beslut och åtgärder.").waitFor();
    await shot(page, "following");
  });

  it("making minutes, then the minutes, with the actions menu open", async () => {
    const held = heldAnswers();
    app = await startHome({
      signedIn: true,
      library: {
        recordings: [libraryRow(7, { sync_status: "synced", cloud_job_id: null })],
        segments: {
          7: [segment(1, 7, 1, "Vi börjar", "DU"), segment(2, 7, 3, "Budgeten först", "MÖTET 1")],
        },
      },
      cloud: { "/analyze": held.answer },
    });
    const { page } = app;
    await openRow(page, 7);
    const protocol = minutesPane(page);
    await protocol.getByRole("button", { name: "Skapa protokoll" }).click();
    await protocol.getByText("Uppdaterar analys...").waitFor();
    await protocol.getByText("Analyserar kontext, beslut och åtgärder...").waitFor();
    await held.waitHeld(1);
    await shot(page, "making-minutes");
    held.held[0]!({
      status: 200,
      json: {
        summary: "Budgeten gicks igenom.",
        key_decisions: ["Budgeten godkänns"],
        action_items: [],
      },
    });
    await protocol.getByText("Budgeten gicks igenom.").waitFor();
    await protocol.getByText("Inga åtgärder identifierade.").waitFor();
    expect(await protocol.getAttribute("data-ai-generated")).toBe("true");
    await shot(page, "minutes");

    await transcriptHeader(page).getByRole("button", { name: "Fler åtgärder" }).click();
    await page.getByRole("menuitem", { name: "Namnge talare igen" }).waitFor();
    await shot(page, "actions-menu");
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
  });
});
