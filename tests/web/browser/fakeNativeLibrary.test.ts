// The fake native side's held answers and its library in memory, which the views' tests work on.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { nativeLibrary, releaseNative, waitForHeldCalls } from "../fake-native/index.ts";
import { openApp, type OpenApp } from "./harness.ts";
import { libraryRow } from "./libraryRows.ts";

const recording = (id: number, created_at: string) =>
  libraryRow(id, { created_at, processing_state: id === 2 ? "interrupted" : null });

let app: OpenApp;
beforeAll(async () => {
  app = await openApp({
    holdStartGate: false,
    answers: { "plugin:dialog|save": { hold: true } },
    library: {
      recordings: [recording(1, "2026-12-01T10:00:00Z"), recording(2, "2026-12-02T10:00:00Z")],
      segments: {
        1: [
          { id: 11, recording_id: 1, start_time: 5, end_time: 6, text: "sen", speaker: "DU" },
          { id: 10, recording_id: 1, start_time: 0, end_time: 1, text: "först", speaker: "MÖTET" },
        ],
      },
    },
  });
});
afterAll(() => app?.close());

function invoke(command: string, args?: Record<string, unknown>): Promise<{ value?: unknown; error?: unknown }> {
  return app.page.evaluate(
    ([name, values]) =>
      window.__vokt!.invoke(name, values).then(
        (value) => ({ value }),
        (error: unknown) => ({ error }),
      ),
    [command, args] as const,
  );
}

describe("fake native side: held answers and the library", () => {
  it("reads and writes the library as the native side does", async () => {
    const ids = async () => ((await invoke("get_recordings")).value as { id: number }[]).map((r) => r.id);
    expect(await ids()).toEqual([2, 1]);
    const segments = (await invoke("get_recording_segments", { recordingId: 1 })).value as { text: string }[];
    expect(segments.map((s) => s.text)).toEqual(["först", "sen"]);
    expect(await invoke("save_cloud_transcript_to_db", { id: 2, transcript: "Hej" })).toEqual({ value: null });
    await invoke("update_recording_status", { id: 1, status: "uploaded", cloudJobId: "job-1" });
    await invoke("save_analysis_to_db", { id: 1, analysis: "{}", template: "general" });
    expect(await invoke("save_analysis_to_db", { id: 9, analysis: "{}", template: "g" })).toEqual({
      error: "Ingen inspelning med id 9",
    });
    const library = await nativeLibrary(app.page);
    expect(library?.recordings.find((r) => r.id === 2)).toMatchObject({ cloud_transcript: "Hej", processing_state: null });
    expect(library?.recordings.find((r) => r.id === 1)).toMatchObject({
      sync_status: "uploaded",
      cloud_job_id: "job-1",
      analysis_json: "{}",
      ai_template_used: "general",
    });
    await invoke("delete_recording_db", { id: 1 });
    expect(await ids()).toEqual([2]);
    expect((await invoke("get_recording_segments", { recordingId: 1 })).value).toEqual([]);
  });

  it("holds a command's calls until the test releases them, in any order", async () => {
    const answers = app.page.evaluate(() =>
      Promise.all([
        window.__vokt!.invoke("plugin:dialog|save", { title: "A" }),
        window.__vokt!.invoke("plugin:dialog|save", { title: "B" }).catch((e: unknown) => `fel: ${String(e)}`),
      ]),
    );
    const held = await waitForHeldCalls(app.page, "plugin:dialog|save", 2);
    expect(held.map((c) => c.args.title)).toEqual(["A", "B"]);
    expect(await releaseNative(app.page, "plugin:dialog|save", { error: "avbruten" }, 1)).toBe(true);
    expect(await releaseNative(app.page, "plugin:dialog|save", { value: "/home/u/A.pdf" })).toBe(true);
    expect(await releaseNative(app.page, "plugin:dialog|save")).toBe(false);
    expect(await answers).toEqual(["/home/u/A.pdf", "fel: avbruten"]);
  });
});
