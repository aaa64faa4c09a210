// Live speaker naming in chromium: every 90 s on the page's clock, against the fake cloud's
// identify-speakers; names given by hand stay, and an answer for a stopped recording is dropped.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { LiveSegment } from "../../../web/stores/types";
import { openLivePage, prepareLive, until, type LiveBundle, type LivePage } from "./livePage.ts";

let prepared: LiveBundle;
let live: LivePage | undefined;
beforeAll(async () => {
  prepared = await prepareLive({ analyticsKey: "phc_vokt_live_test" });
});
afterAll(async () => prepared?.remove());
afterEach(async () => {
  await live?.close();
  live = undefined;
});

const identify = "/api/v1/identify-speakers";
const segment = (speaker: string, text: string, start: number): LiveSegment => ({
  speaker,
  text,
  start_time: start,
  end_time: start + 2,
  timestamp: start,
});

async function startWith(page: LivePage["page"], segments: LiveSegment[]): Promise<number> {
  return page.evaluate((list) => {
    const key = window.live.start();
    window.live.setSegments(key, list);
    return key;
  }, segments);
}

// Moves the page's clock on by naming intervals until `count` naming requests were made.
async function namingRequests(l: LivePage, count: number) {
  for (;;) {
    const seen = await l.requestsTo("/identify-speakers");
    if (seen.length >= count) return seen;
    await l.page.clock.runFor(90_000);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const names = (page: LivePage["page"]) =>
  page.evaluate(() => {
    const { liveSpeakerMap, liveAutoKeys } = window.live.app.getState();
    return { map: liveSpeakerMap, auto: liveAutoKeys };
  });

describe("live speaker naming", () => {
  it("fills unnamed speakers, keeps names given by hand, and asks again only after new text", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    const key = await startWith(page, [segment("DU", "Hej, jag heter Anna.", 0), segment("MÖTET 1", "Och jag Eva.", 2)]);
    await page.evaluate(() => window.live.app.setState({ liveSpeakerMap: { DU: "Anna" }, liveAutoKeys: [] }));
    await cloud.script({ path: identify, times: Infinity }, { status: 200, body: { speaker_map: { DU: "Bo", "MÖTET 1": "Eva" } } });
    const [first] = await namingRequests(live, 1);
    expect(first!.headers.authorization).toBe("Bearer live-token");
    expect(await until(() => names(page), (n) => n.map["MÖTET 1"] === "Eva")).toEqual({
      map: { DU: "Anna", "MÖTET 1": "Eva" },
      auto: ["MÖTET 1"],
    });
    const named = await until(
      async () => {
        await page.clock.runFor(1_000);
        return (await cloud.analytics()).map((r) => r.event).filter((e) => e.event === "live_speaker_named");
      },
      (e) => e.length > 0,
    );
    expect(named.map((e) => [e.properties?.speaker_count, e.properties?.elapsed_recording_sec])).toEqual([[1, 4]]);

    // Nothing new said: the next interval asks nothing; new text makes the one after ask again.
    await page.clock.runFor(90_000);
    await page.evaluate((g) => {
      const list = window.live.segmentsOf(g)!;
      window.live.setSegments(g, [...list, { speaker: "MÖTET 1", text: "Mer.", start_time: 5, end_time: 6, timestamp: 5 }]);
    }, key);
    await namingRequests(live, 2);
    expect(await live.requestsTo("/identify-speakers")).toHaveLength(2);
  });

  it("a stop and a new start while naming waits: the answer is not merged into the new recording", async () => {
    live = await openLivePage(prepared);
    const { page, cloud } = live;
    await startWith(page, [segment("MÖTET 1", "Välkomna till mötet.", 0)]);
    await cloud.script({ path: identify }, { hang: true });
    await namingRequests(live, 1);

    await page.evaluate(() => {
      window.live.stop();
      window.live.app.getState().clearLiveSpeakerData();
    });
    await startWith(page, [segment("DU", "Nu börjar nästa möte.", 0)]);
    await cloud.release({ path: identify }, { status: 200, body: { speaker_map: { "MÖTET 1": "Eva" } } });
    await until(() => live!.requestsTo("/identify-speakers"), (r) => r[0]!.endedAt !== null);

    // The next run is for the new recording, and only its answer lands.
    await cloud.script({ path: identify }, { status: 200, body: { speaker_map: { DU: "Bo" } } });
    await namingRequests(live, 2);
    expect(await until(() => names(page), (n) => Object.keys(n.map).length > 0)).toEqual({ map: { DU: "Bo" }, auto: ["DU"] });
  });

  it("asks nothing in merged mode or signed out; asks once the recording is structured and signed in again", async () => {
    live = await openLivePage(prepared);
    const { page } = live;
    await startWith(page, [segment("MÖTET", "Hej.", 0)]);
    await page.evaluate(() => window.live.settings.setState({ cloudDiarizationMode: "merged" }));
    await page.clock.runFor(90_000);
    await page.evaluate(() => {
      window.live.settings.setState({ cloudDiarizationMode: "structured" });
      window.live.auth.getState().clearSession();
    });
    await page.clock.runFor(90_000);
    await page.evaluate(() =>
      window.live.auth.getState().setSession("live-token", { id: "u1", email: "anna@example.se" }, 4_102_444_800),
    );
    await namingRequests(live, 1);
    expect(await live.requestsTo("/identify-speakers")).toHaveLength(1);
  });
});
