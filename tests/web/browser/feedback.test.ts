// The feedback popup in chromium: it opens by itself after start for a user with three
// transcribed recordings, and its answers reach the analytics service cleaned.
import { afterEach, describe, expect, it } from "vitest";
import { startApp, type StartedApp } from "./appStart.ts";

let app: StartedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const rows = [1, 2, 3].map((id) => ({ id, has_segments: true }));

describe("feedback popup", () => {
  it("invites, asks, and sends answers without addresses or numbers", async () => {
    const captured: Record<string, unknown>[] = [];
    app = await startApp({
      answers: { get_recordings: { value: rows } },
      storage: {},
      beforeGoto: async (context) => {
        await context.route("https://eu.i.posthog.com/**", async (route) => {
          if (new URL(route.request().url()).pathname === "/i/v0/e/") captured.push(JSON.parse(route.request().postData() ?? "{}"));
          await route.fulfill({ status: 200, body: "{}", headers: { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" } });
        });
      },
    });
    const { page } = app;
    const popup = page.getByRole("dialog", { name: "Frågor om Vokt" });
    await popup.getByText("Har du lust att svara på några frågor?").waitFor({ timeout: 30_000 });
    await popup.getByRole("button", { name: "Gärna" }).click();
    await popup.getByText("1 av 4").waitFor();
    await popup.getByRole("button", { name: "Ja" }).click();
    expect(await popup.getByRole("button", { name: "Ja" }).getAttribute("aria-pressed")).toBe("true");
    await popup.getByPlaceholder("Skriv några ord").fill("Skicka till eva@firma.se eller ring 070-123 45 67");
    await popup.getByRole("button", { name: "Nästa" }).click();
    await popup.getByText("2 av 4").waitFor();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("vokt_feedback_outbox") ?? "[1]").length === 0);
    const answers = captured.map((c) => c.properties as Record<string, unknown>);
    expect(captured.every((c) => c.event === "feedback_answer")).toBe(true);
    expect(answers.at(-1)).toMatchObject({
      surface: "questionnaire",
      question_id: "after_meeting",
      rating: "up",
      answer: "Skicka till [borttaget] eller ring [borttaget]",
      final: true,
      os: "linux",
      $geoip_disable: true,
    });
    expect(JSON.stringify(captured)).not.toMatch(/eva@|070-123/);
    await popup.getByRole("button", { name: "Stäng" }).click();
    await popup.waitFor({ state: "detached" });
    const state = JSON.parse((await page.evaluate(() => localStorage.getItem("vokt_feedback")))!);
    expect(state.done).toEqual(["questionnaire"]);
  });
});
