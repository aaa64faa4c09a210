// A streamed meeting in "cloud_analysis" stopped while the service holds one of its after-stop
// answers (the minutes, the speakers' names or the meeting channel's separation), in the real
// window: deleting it meanwhile is refused, another meeting is recorded and finished, and only
// then is the held answer given. It must land in the first meeting's row alone: the second
// meeting's row (read from whisper.db) and the screen keep its own text, minutes and names.
// Each case records both meetings in the program of its suite; a case's rows are told from the
// earlier cases' by their ids.
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { openHome, openView, pressDelete, waitForToast } from "./journeyLibrary.mjs";
import { storedRow, storedTurns } from "./libraryDb.mjs";
import { recordMeeting, waitFinished, waitForRow } from "./meetingRecording.mjs";
import { chooseStructuredCloud } from "./recordingSuite.mjs";

const ANALYZE = "/api/v1/analyze";
const IDENTIFY = "/api/v1/identify-speakers";
const DIARIZE = "/api/v1/diarize";
const summaryIn = (row) => (row?.analysis_json ? JSON.parse(row.analysis_json).summary : null);
const held = async (suite, path) => (await suite.cloud.requests()).some((r) => r.path === path && r.endedAt === null);

// Each case: its name, the words its meetings' texts begin with, the path held, when its hang is scripted (the names are also asked for every 90 s
// during a recording, so that hang waits until just before the stop), the answer the first
// meeting gets at last, and how both rows show where it went.
export const finishingCases = [
  {
    name: "its minutes",
    words: "protokollet",
    path: ANALYZE,
    holdBeforeStop: false,
    answer: { summary: "Första mötets protokoll.", key_decisions: ["Första beslutet."], action_items: [],
      template_used: "general" },
    landed: (row) => summaryIn(row) === "Första mötets protokoll.",
    checkSecond: (row) => assert.equal(summaryIn(row), "Ett kort möte.", "the second row keeps its own minutes"),
    absentOnScreen: "Första mötets protokoll.",
  },
  {
    name: "its speakers' names",
    words: "namnen",
    path: IDENTIFY,
    holdBeforeStop: true,
    answer: { speaker_map: { "MÖTET 1": "Edvin Första" }, speaker_groups: {} },
    landed: (row) => (row?.speaker_map ?? "").includes("Edvin Första"),
    checkSecond: (row) =>
      assert.ok(!(row.speaker_map ?? "").includes("Edvin Första"), `the second row's names: ${row.speaker_map}`),
    absentOnScreen: "Edvin Första",
  },
  {
    name: "its meeting channel's separation",
    words: "talarna",
    path: DIARIZE,
    holdBeforeStop: false,
    answer: { turns: [{ start: 0, end: 3600, speaker: "MÖTET 7" }] },
    landed: (row, turns) => turns.some((turn) => turn.startsWith("MÖTET 7: ")),
    checkSecond: (row, turns) =>
      assert.deepEqual(turns.filter((turn) => turn.startsWith("MÖTET 7")), [], "none of the first meeting's speakers"),
    absentOnScreen: "MÖTET 7",
  },
];

// Runs one case in the suite's program; `seen` holds the ids of the rows of earlier cases and
// gets this case's two.
export async function finishingCase(suite, kase, seen) {
  const { world, page } = suite;
  const firstWords = `Första mötet om ${kase.words}`;
  const secondWords = `Andra mötet om ${kase.words}`;
  await chooseStructuredCloud(page);
  await page(`window.__voktE2e.settings.getState().setRecordingMode("cloud_analysis");`);
  const hold = () => suite.cloud.script({ method: "POST", path: kase.path }, { hang: true });
  if (!kase.holdBeforeStop) await hold();
  await recordMeeting(suite, firstWords, { beforeStop: kase.holdBeforeStop ? hold : undefined });
  const first = await waitForRow(suite, (r) => !seen.has(r.id), "the first meeting's row");
  seen.add(first.id);
  await waitFor(() => held(suite, kase.path), `its held answer (${kase.path})`, 90000);

  await openView(suite.program, "Inspelningar", "Inspelningar som ligger på den här datorn");
  assert.equal(await pressDelete(suite.program, first.id), "refused", "the delete waits for the meeting");
  await waitForToast(suite.program, "Vänta tills mötet är klart.");
  await openHome(suite.program);

  await recordMeeting(suite, secondWords);
  const second = await waitForRow(suite, (r) => !seen.has(r.id) && r.analysis_json,
    "the second meeting's row with its minutes");
  seen.add(second.id);
  await suite.cloud.release({ path: kase.path }, { status: 200, body: kase.answer });
  await waitFor(() => kase.landed(storedRow(world, first.id), storedTurns(world, first.id)),
    "the held answer in the first meeting's row");
  await waitFinished(suite);

  const secondRow = storedRow(world, second.id);
  const turns = storedTurns(world, second.id);
  assert.ok(turns.some((turn) => turn.includes(secondWords)), `the second row: ${turns}`);
  assert.deepEqual(turns.filter((turn) => turn.includes("Första mötet")), [], "nothing of the first meeting's text");
  kase.checkSecond(secondRow, turns);
  assert.deepEqual(storedTurns(world, first.id).filter((turn) => turn.includes("Andra mötet")), []);
  const shown = await page("return document.body.innerText;");
  assert.ok(shown.includes(secondWords) && !shown.includes("Första mötet"), `the screen: ${shown}`);
  assert.ok(!shown.includes(kase.absentOnScreen), `the screen shows the first meeting's answer: ${shown}`);
}
