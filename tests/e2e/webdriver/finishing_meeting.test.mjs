// A streamed meeting still being finished is not deleted, and whichever of its after-stop answers
// comes late (the minutes, the speakers' names, the meeting channel's separation) goes to its own
// row only, while another meeting is recorded meanwhile (finishingMeeting.mjs holds the cases).

import { test } from "node:test";
import { finishingCase, finishingCases } from "./finishingMeeting.mjs";
import { recordingSuite } from "./recordingSuite.mjs";

const suite = recordingSuite({ live: true });
const seen = new Set();

for (const kase of finishingCases) {
  test(`a meeting still being finished is not deleted, and the late answer with ${kase.name} lands in its row only`, async (t) => {
    if (await suite.skippedOffline(t)) return;
    await finishingCase(suite, kase, seen);
  });
}
