// Re-transcription from the home view's actions menu: the fields each kind sends, the result
// stored here or followed in the cloud, the refusals, and leaving the recording meanwhile.
import { afterEach, describe, expect, it } from "vitest";
import { toast } from "../browser/appStart.ts";
import { minutesPane, openRow, shownTurns } from "../home/homeApp.ts";
import {
  chooseMenuItem,
  completedJob,
  heldValue,
  libraryRow,
  libraryRowNow,
  menuItems,
  sentJob,
  startCloudHome,
  uploadFields,
  type CloudHome,
  later,
} from "./cloudHome.ts";

let app: CloudHome | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const withParticipants = JSON.stringify({ map: {}, participants: ["Anna", "Bo"], auto: [] });
const retranscribeLabels = async (page: CloudHome["page"]) =>
  (await menuItems(page)).filter((label) => label.startsWith("Transkribera om"));
const diarizeOn = { "/system/config": { status: 200, json: { job_diarize_enabled: true } } };

describe("re-transcription", () => {
  it("sends separation with two speakers and one microphone speaker, then the standard kind without", async () => {
    app = await startCloudHome({ recordings: [libraryRow(1, { speaker_map: withParticipants })], cloud: diarizeOn });
    const { page } = app;
    await openRow(page, 1);
    expect(await retranscribeLabels(page)).toEqual([
      "Transkribera om med talarseparering" + "Beta",
      "Transkribera om (standard)",
    ]);

    await chooseMenuItem(page, "Transkribera om med talarseparering");
    await toast(page, "Transkriberad med KB-Whisper Large (resultat endast lokalt).").waitFor();
    const separated = uploadFields(app.uploads[0]);
    expect([separated.get("diarize"), separated.get("num_speakers"), separated.get("mic_speakers")]).toEqual([
      "true",
      "2",
      "1",
    ]);
    expect(app.uploads[0]?.path).toBe("/r/session_1.wav");
    expect((await libraryRowNow(page, 1))?.cloud_transcript).toBe("Omtranskriberad text från molnet");
    await minutesPane(page).getByText("Molnets sammanfattning").waitFor();
    // Still the library's recording, with its banner.
    expect(await page.getByTestId("history-banner").count()).toBe(1);
    await expect
      .poll(() => app!.eventsNamed("cloud_sync_completed").map((e) => e.properties.word_count), { timeout: 30_000 })
      .toEqual([4]);

    await chooseMenuItem(page, "Transkribera om (standard)");
    await expect.poll(() => app!.uploads.length, { timeout: 15_000 }).toBe(2);
    const standard = uploadFields(app.uploads[1]);
    expect([standard.has("diarize"), standard.has("num_speakers"), standard.has("mic_speakers")]).toEqual([
      false,
      false,
      false,
    ]);
  });

  it("with cloud sync marks the row uploaded, follows the job, stores it once and marks it synced", async () => {
    let polls = 0;
    app = await startCloudHome({
      recordings: [libraryRow(1)],
      settings: { cloudSync: true },
      upload: () => sentJob(completedJob("job-5", { status: "PROCESSING", result: null, analysis: null })),
      cloud: {
        "/jobs/job-5": {
          respond: () => ({
            status: 200,
            json: ++polls < 2 ? { id: "job-5", status: "PROCESSING" } : completedJob("job-5"),
          }),
        },
      },
    });
    const { page } = app;
    await openRow(page, 1);
    expect(await retranscribeLabels(page)).toEqual(["Transkribera om"]);
    await chooseMenuItem(page, "Transkribera om");
    await toast(page, "Transkriberar med KB-Whisper Large...").waitFor();
    expect(uploadFields(app.uploads[0]).get("persist")).toBe("true");
    await minutesPane(page).getByText("Molnets sammanfattning").waitFor();
    await expect.poll(async () => (await libraryRowNow(page, 1))?.sync_status, { timeout: 15_000 }).toBe("synced");
    const row = await libraryRowNow(page, 1);
    expect([row?.cloud_job_id, row?.cloud_transcript, JSON.parse(String(row?.analysis_json)).summary]).toEqual([
      "job-5",
      "Omtranskriberad text från molnet",
      "Molnets sammanfattning",
    ]);
    const asked = app.cloud.requestsTo("/jobs/job-5").length;
    await openRow(page, 1);
    await minutesPane(page).getByText("Molnets sammanfattning").waitFor();
    await later(page, 4_500);
    expect(app.cloud.requestsTo("/jobs/job-5").length).toBe(asked);
  });

  it("offers nothing for deleted audio and sends nothing", async () => {
    app = await startCloudHome({ recordings: [libraryRow(1, { audio_deleted: true })], cloud: diarizeOn });
    const { page } = app;
    await openRow(page, 1);
    await expect.poll(() => shownTurns(page), { timeout: 15_000 }).toHaveLength(2);
    expect(await retranscribeLabels(page)).toEqual([]);
    expect(app.uploads).toEqual([]);
  });

  it("is refused while a job of a former run still re-transcribes the same recording", async () => {
    const pending = {
      state: {
        jobs: {
          "1:retranscribe": {
            recordingId: 1,
            purpose: "retranscribe",
            key: "k-old",
            jobId: "job-old",
            startedAt: Date.now(),
            userId: "42",
          },
        },
      },
      version: 1,
    };
    app = await startCloudHome({
      recordings: [libraryRow(1)],
      storage: { "vokt-pending-cloud-jobs": JSON.stringify(pending) },
      cloud: { "/jobs/job-old": { hang: true } },
    });
    const { page } = app;
    await app.cloud.waitForRequest("/jobs/job-old");
    await openRow(page, 1);
    await chooseMenuItem(page, "Transkribera om");
    await toast(page, "Omtranskriberingen av mötet pågår redan.").waitFor();
    expect(app.uploads).toEqual([]);
  });

  it("leaving during the upload stores the finished result on its own row only", async () => {
    const held = heldValue<unknown>();
    app = await startCloudHome({ recordings: [libraryRow(1), libraryRow(2)], upload: () => held.get() });
    const { page } = app;
    await openRow(page, 1);
    await chooseMenuItem(page, "Transkribera om");
    await held.askedFor;
    await openRow(page, 2);
    await expect.poll(() => shownTurns(page), { timeout: 15_000 }).toEqual(["Du: Hej från möte 2", "Mötet: Välkomna"]);
    held.resolve(sentJob(completedJob("job-1")));
    await toast(page, "Omtranskriberingen är klar och sparad på mötet.").waitFor();
    await expect
      .poll(async () => (await libraryRowNow(page, 1))?.cloud_transcript)
      .toBe("Omtranskriberad text från molnet");
    expect((await libraryRowNow(page, 2))?.cloud_transcript).toBeNull();
    expect(await shownTurns(page)).toEqual(["Du: Hej från möte 2", "Mötet: Välkomna"]);
    await minutesPane(page).getByRole("button", { name: "Skapa protokoll" }).waitFor();
  });

  it("leaving during the following leaves the row uploaded, and opening it again stores the result", async () => {
    const held = heldValue<void>();
    app = await startCloudHome({
      recordings: [libraryRow(1), libraryRow(2)],
      settings: { cloudSync: true },
      upload: () => sentJob(completedJob("job-7")),
      cloud: {
        "/jobs/job-7": {
          respond: async () => {
            await held.get();
            return { status: 200, json: completedJob("job-7") };
          },
        },
      },
    });
    const { page } = app;
    await openRow(page, 1);
    await chooseMenuItem(page, "Transkribera om");
    await held.askedFor;
    expect((await libraryRowNow(page, 1))?.sync_status).toBe("uploaded");
    await openRow(page, 2);
    await expect.poll(() => shownTurns(page), { timeout: 15_000 }).toEqual(["Du: Hej från möte 2", "Mötet: Välkomna"]);
    held.resolve();
    await later(page, 2_500);
    expect((await libraryRowNow(page, 1))?.sync_status).toBe("uploaded");
    expect((await libraryRowNow(page, 1))?.analysis_json).toBeNull();
    expect((await libraryRowNow(page, 2))?.analysis_json).toBeNull();
    await minutesPane(page).getByRole("button", { name: "Skapa protokoll" }).waitFor();

    await openRow(page, 1);
    await minutesPane(page).getByText("Molnets sammanfattning").waitFor();
    await expect.poll(async () => (await libraryRowNow(page, 1))?.sync_status, { timeout: 15_000 }).toBe("synced");
    expect((await libraryRowNow(page, 2))?.analysis_json).toBeNull();
  });
});
