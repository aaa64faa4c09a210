// Cloud chunk streaming in chromium: the chunk events of the fake native side go to the scripted
// cloud service's "/transcribe-chunk", at most three at a time, with retries, a time limit per
// request, and each recording's text kept to that recording.
import { afterEach, describe, expect, it } from "vitest";
import {
  emitNative,
  nativeCalls,
  nativeLibrary,
  sessionKeys,
} from "../fake-native/index.ts";
import { toast } from "./appStart.ts";
import type { CloudAnswer } from "./cloudRoutes.ts";
import { libraryRow } from "./libraryRows.ts";
import {
  chunkText,
  emitChunk,
  formField,
  heldAnswers,
  liveTexts,
  perRequestText,
  startRecording,
  startRecordingApp,
  stopRecording,
  wav,
  type RecordingApp,
  type RecordingOptions,
} from "./recordingApp.ts";

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const gaveUp =
  "En del av mötet kunde inte transkriberas i molnet. Ljudet finns kvar i inspelningen.";

async function cloudRecording(
  answer: CloudAnswer | CloudAnswer[],
  options: RecordingOptions = {},
) {
  app = await startRecordingApp({
    mode: "cloud",
    signedIn: true,
    cloud: { "/transcribe-chunk": answer },
    ...options,
  });
  await app.page.waitForFunction(
    () => window.__voktFake.listenerCount("cloud-chunk-ready") > 0,
  );
  await startRecording(app.page);
  return app;
}

const chunkRequests = () => app!.cloud.requestsTo("/transcribe-chunk");
const starts = () => chunkRequests().map((r) => formField(r, "start"));
// Counts every notice that shows, also one that the jumps of the clock end early.
const watchToasts = (page: RecordingApp["page"]) =>
  page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __shownToasts: string[] }).__shownToasts = seen;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node instanceof HTMLElement)
            for (const item of [node, ...node.querySelectorAll("*")])
              if (item.matches("[data-sonner-toast]"))
                seen.push(item.textContent ?? "");
    }).observe(document.body, { childList: true, subtree: true });
  });
const shownToasts = (page: RecordingApp["page"], text: string) =>
  page.evaluate(
    (t) =>
      (window as unknown as { __shownToasts: string[] }).__shownToasts.filter(
        (s) => s.includes(t),
      ).length,
    text,
  );
const settle = (page: RecordingApp["page"]) =>
  page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));

describe("cloud chunks", () => {
  it("sends the chunk's WAV bytes as they came and shows the answer", async () => {
    const { page, cloud } = await cloudRecording(perRequestText);
    expect((await nativeCalls(page, "set_cloud_mode"))[0]!.args).toEqual({
      cloudStreaming: true,
      mergeChannels: true,
    });
    await emitChunk(page, 12.5, "DU", 3, 7);
    const request = await cloud.waitForRequest("/transcribe-chunk");
    const body = request.bytes!;
    const sent = wav(7);
    const at = body.indexOf(sent);
    expect(at).toBeGreaterThan(0);
    expect(body.subarray(0, at).toString("latin1")).toMatch(
      /filename="chunk\.wav"\r\nContent-Type: audio\/wav\r\n\r\n$/,
    );
    expect(
      body.subarray(at + sent.length, at + sent.length + 2).toString("latin1"),
    ).toBe("\r\n");
    expect(formField(request, "speaker")).toBe("DU");
    expect(formField(request, "start")).toBe("12.5");
    expect(request.headers.authorization).toBe("Bearer tok-1");
    await expect.poll(() => liveTexts(page)).toEqual(["text DU 12.5 nr 0"]);
  });

  it("keeps three in flight and puts late answers in time order", async () => {
    const hold = heldAnswers();
    const { page, cloud } = await cloudRecording(hold.answer);
    for (const start of [0, 15, 30, 45, 60]) await emitChunk(page, start);
    await hold.waitHeld(3);
    await settle(page);
    expect(starts()).toEqual(["0", "15", "30"]);
    const answer = (i: number): CloudAnswer => ({
      status: 200,
      json: { text: chunkText(chunkRequests()[i]!, i) },
    });
    hold.held[2]!(answer(2));
    await cloud.waitForRequest("/transcribe-chunk", 4);
    await settle(page);
    expect(chunkRequests()).toHaveLength(4);
    hold.held[0]!(answer(0));
    await cloud.waitForRequest("/transcribe-chunk", 5);
    hold.held[1]!(answer(1));
    await hold.waitHeld(5);
    hold.held[4]!(answer(4));
    hold.held[3]!(answer(3));
    await expect
      .poll(() => liveTexts(page))
      .toEqual([
        "text MÖTET 0 nr 0",
        "text MÖTET 15 nr 1",
        "text MÖTET 30 nr 2",
        "text MÖTET 45 nr 3",
        "text MÖTET 60 nr 4",
      ]);
  });

  it("retries a busy service and gives up after five tries with one notice", async () => {
    const busy: CloudAnswer = { status: 503, json: { detail: "busy" } };
    const { page } = await cloudRecording(
      [busy, busy, busy, busy, perRequestText, busy],
      { fakeClock: true },
    );
    await emitChunk(page, 0);
    for (let n = 1; n <= 5; n++) {
      await app!.cloud.waitForRequest("/transcribe-chunk", n);
      if (n < 5) await page.clock.fastForward(9_000);
    }
    await expect.poll(() => liveTexts(page)).toEqual(["text MÖTET 0 nr 4"]);
    expect(await toast(page, gaveUp).count()).toBe(0);

    await watchToasts(page);
    await emitChunk(page, 15);
    await emitChunk(page, 30);
    // Both chunks are tried together; no jump after their last tries, which would end the notice.
    for (let n = 6; n <= 15; n++) {
      await app!.cloud.waitForRequest("/transcribe-chunk", n);
      if (n < 14) await page.clock.fastForward(9_000);
    }
    await expect.poll(() => shownToasts(page, gaveUp)).toBe(1);
    await settle(page);
    expect(await shownToasts(page, gaveUp)).toBe(1);
    expect(chunkRequests()).toHaveLength(15);
    await expect
      .poll(
        () =>
          app!.eventsNamed("cloud_chunk_ok").map((e) => e.properties.attempts),
        { timeout: 30_000 },
      )
      .toEqual([5]);
    await expect
      .poll(
        () =>
          app!
            .eventsNamed("cloud_chunk_error")
            .map((e) => e.properties.attempts),
        { timeout: 30_000 },
      )
      .toEqual([5, 5]);
  });

  it("tries a refused token once", async () => {
    const { page } = await cloudRecording({
      status: 401,
      json: { detail: "Invalid token" },
    });
    await emitChunk(page, 0);
    await toast(page, gaveUp).waitFor();
    await settle(page);
    expect(chunkRequests()).toHaveLength(1);
    await expect
      .poll(
        () =>
          app!
            .eventsNamed("cloud_chunk_error")
            .map((e) => e.properties.attempts),
        { timeout: 30_000 },
      )
      .toEqual([1]);
  });

  it("gives a hung request up after 60 s and tries it again, later chunks going on meanwhile", async () => {
    const never = new Promise<CloudAnswer>(() => undefined);
    const { page, cloud } = await cloudRecording(
      {
        respond: (request, index) =>
          index === 0
            ? never
            : { status: 200, json: { text: chunkText(request, index) } },
      },
      { fakeClock: true },
    );
    await emitChunk(page, 0);
    await cloud.waitForRequest("/transcribe-chunk");
    await watchToasts(page);
    await emitChunk(page, 15);
    await emitChunk(page, 30);
    await expect
      .poll(() => liveTexts(page))
      .toEqual(["text MÖTET 15 nr 1", "text MÖTET 30 nr 2"]);
    await page.clock.fastForward(60_000);
    await page.clock.fastForward(1_000);
    await cloud.waitForRequest("/transcribe-chunk", 4);
    expect(starts()).toEqual(["0", "15", "30", "0"]);
    await expect
      .poll(() => liveTexts(page))
      .toEqual([
        "text MÖTET 0 nr 3",
        "text MÖTET 15 nr 1",
        "text MÖTET 30 nr 2",
      ]);
  });

  it("does not stream when the stored sign-in has run out", async () => {
    app = await startRecordingApp({
      mode: "cloud",
      signedIn: true,
      expiresAt: Math.floor(Date.now() / 1000) - 60,
    });
    await startRecording(app.page);
    expect(
      (await nativeCalls(app.page, "set_cloud_mode"))[0]!.args,
    ).toMatchObject({ cloudStreaming: false });
    await expect
      .poll(
        () =>
          app!.eventsNamed("recording_started").map((e) => e.properties.mode),
        { timeout: 30_000 },
      )
      .toEqual(["local"]);
  });

  it("keeps a stopped recording's late text out of the next one", async () => {
    const hold = heldAnswers();
    const { page } = await cloudRecording({
      respond: (request, index) =>
        formField(request, "speaker") === "DU"
          ? hold.answer.respond(request, index)
          : perRequestText.respond(request, index),
    });
    await emitChunk(page, 0, "DU");
    await hold.waitHeld(1);
    await stopRecording(page);
    await startRecording(page);
    expect(await liveTexts(page)).toEqual([]);
    hold.held[0]!({ status: 200, json: { text: "sent från förra mötet" } });
    await emitChunk(page, 0, "MÖTET");
    await expect.poll(() => liveTexts(page)).toEqual(["text MÖTET 0 nr 1"]);
    await settle(page);
    expect(await liveTexts(page)).toEqual(["text MÖTET 0 nr 1"]);
    expect(await nativeCalls(page, "update_recording_segments")).toEqual([]);
  });

  it("keeps a stopped recording's late text out of a recording opened meanwhile", async () => {
    const hold = heldAnswers();
    const ownText = {
      id: 1,
      recording_id: 99,
      start_time: 0,
      end_time: 2,
      text: "ett annat möte",
      speaker: "DU",
    };
    const { page } = await cloudRecording(hold.answer, {
      library: { recordings: [libraryRow(99)], segments: { 99: [ownText] } },
    });
    const [key] = await sessionKeys(page);
    await emitChunk(page, 0);
    await hold.waitHeld(1);
    await stopRecording(page);
    // The native side saves the stopped recording; its event carries the start's session key.
    await emitNative(
      page,
      "history-updated",
      libraryRow(12, { file_path: `/tmp/session_${key}.wav`, session_key: key, has_segments: false }),
    );

    await page.getByRole("button", { name: "Inspelningar" }).click();
    const opened = page.locator('tr[data-recording-id="99"]');
    await opened.locator("td").nth(1).click();
    await toast(page, "Vänta tills inspelningen är sparad.").waitFor();
    hold.held[0]!({ status: 200, json: { text: "sent från förra mötet" } });
    const writes = async () =>
      (await nativeCalls(page, "update_recording_segments")).map((c) => c.args);
    await expect.poll(async () => (await writes()).length).toBeGreaterThan(0);

    // Once it is saved the other recording opens, and its row still holds only its own text.
    const home = page.locator('[aria-current="page"]', { hasText: "Hem" });
    await expect
      .poll(async () => {
        await opened.locator("td").nth(1).click();
        return home.count();
      })
      .toBe(1);
    await settle(page);
    const stopped = {
      recordingId: 12,
      segments: [expect.objectContaining({ text: "sent från förra mötet" })],
    };
    for (const write of await writes()) expect(write).toEqual(stopped);
    expect((await nativeLibrary(page))!.segments?.[99]).toEqual([ownText]);
  });

  it("shows no chunk text after a cancel, and sends no chunk that comes later", async () => {
    const hold = heldAnswers();
    const { page } = await cloudRecording(hold.answer);
    await emitChunk(page, 0);
    await hold.waitHeld(1);
    await stopRecording(page);
    await page.getByRole("button", { name: "Avbryt" }).click();
    hold.held[0]!({ status: 200, json: { text: "för sent" } });
    await emitChunk(page, 15);
    await settle(page);
    expect(await liveTexts(page)).toEqual([]);
    expect(chunkRequests()).toHaveLength(1);
  });
});
