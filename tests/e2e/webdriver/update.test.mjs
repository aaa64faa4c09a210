// The updater of the real program in its release layout (`vokt` beside `vokt-window.so`):
// a key pair made here, a loopback update server, and the update offered through the page.
// A good update replaces both files and the restarted program runs the new version, in the
// window and as `vokt --mcp`; an older build replayed under a newer version is refused before it
// is downloaded (update_refused.test.mjs: the failures of an install).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { inPage, waitFor } from "./harness.mjs";
import {
  LATER_VERSION,
  NEW_LAYOUT,
  NEW_VERSION,
  OLD_LAYOUT,
  OLD_VERSION,
  RELEASE_FILES,
  UpdateSetting,
  clickUpdate,
  toast,
} from "./updateSetting.mjs";

const setting = new UpdateSetting();
const { world } = setting;

before(() => setting.start());
after(() => setting.stop());

test("a good update replaces the program and its window module; the restarted program runs the new version", async () => {
  const tar = setting.archive(NEW_LAYOUT, NEW_VERSION);
  setting.offer(NEW_VERSION, fs.readFileSync(tar), setting.sign(tar, NEW_VERSION));
  const program = await setting.launch();
  assert.deepEqual(setting.startedVersions(), [OLD_VERSION]);
  assert.match(await toast(program.driver, "Ny version av Vokt tillgänglig"), new RegExp(`v${NEW_VERSION} är klar`));
  await clickUpdate(program.driver);

  const restarted = Number(await waitFor(() => setting.log().match(/Vokt startas om \(ny process (\d+)\)/)?.[1],
    "the restart", 60000));
  await world.ended(program);
  await waitFor(() => setting.startedVersions().length === 2, "the restarted program's first log line", 30000);
  assert.deepEqual(setting.startedVersions(), [OLD_VERSION, NEW_VERSION]);
  assert.match(setting.log(), new RegExp(`UPDATER: uppdateringen ${NEW_VERSION} är installerad i ${setting.install} `));
  setting.expectInstalled(NEW_LAYOUT);
  assert.deepEqual(setting.mappedFromInstall(restarted), { files: RELEASE_FILES, replaced: false },
    "the restarted program runs the installed files");
  assert.equal(setting.mcpVersion(), NEW_VERSION);
  await setting.endRestarted(restarted);
});

test("an older build replayed under a newer version is refused before it is downloaded", async () => {
  const tar = setting.archive(OLD_LAYOUT, OLD_VERSION);
  setting.offer(LATER_VERSION, fs.readFileSync(tar), setting.sign(tar, OLD_VERSION));
  setting.requests.length = 0;
  const program = await setting.launch();
  await waitFor(() => setting.log().includes(
    `UPDATER: sökningen efter uppdateringar misslyckades: Uppdateringens signatur gäller inte version ${LATER_VERSION}`),
  "the refusal in the log", 30000);
  const shown = await inPage(program.driver, `return document.body.textContent.includes("Ny version av Vokt");`);
  assert.equal(shown.value, false, "no update is offered");
  assert.deepEqual(setting.requests, ["/update-manifest.json"]);
  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  setting.expectInstalled(NEW_LAYOUT);
  assert.equal(setting.startedVersions().at(-1), NEW_VERSION);
});
