// The long poll gives up exactly wait × 1000 + 15,000 ms after it started, on the page's clock.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openClientPage, type ClientPage } from "./page.ts";

let client: ClientPage;
beforeAll(async () => {
  client = await openClientPage({ beforeLoad: (page) => page.clock.install() });
});
afterAll(async () => client?.close());

async function waitForRequests(count: number) {
  for (;;) {
    if ((await client.cloud.requests()).length >= count) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe("long poll time-out", () => {
  it.each([0, 2])("with wait %s", async (waitS) => {
    await client.cloud.reset();
    await client.cloud.script({ pathPrefix: "/api/v1/jobs/" }, { hang: true });
    // the page's time stands still from here on, except when the test moves it
    await client.page.clock.pauseAt(Date.now() + 60_000 * (waitS + 1));
    await client.page.evaluate((wait) => {
      const w = window as unknown as { poll: unknown; pollDone: boolean };
      w.pollDone = false;
      w.poll = window.vt
        .settle(() => window.vt.api.longPollJob(window.vt.api.cloudApiBase(), "j", wait, "tok"))
        .finally(() => (w.pollDone = true));
    }, waitS);
    await waitForRequests(1);
    const limit = waitS * 1000 + 15_000;
    await client.page.clock.runFor(limit - 1);
    expect(await client.page.evaluate(() => (window as unknown as { pollDone: boolean }).pollDone)).toBe(false);
    await client.page.clock.runFor(2);
    const out = await client.page.evaluate(() => (window as unknown as { poll: Promise<unknown> }).poll);
    expect(out).toMatchObject({ ok: true, value: { kind: "no_answer" } });
    expect((await client.cloud.requests())[0]!.rawUrl).toBe(`/api/v1/jobs/j?wait=${waitS}`);
  });
});
