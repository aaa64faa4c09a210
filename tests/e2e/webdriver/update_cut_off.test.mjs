// The real program killed in the middle of its update (the test build stops itself at a named
// step of the install, and the test kills it there), with the user's files in its folder. Killed
// before the install is committed, the next start runs the old release, whole; killed after the
// new window module is in place and before the program is, the next start finishes the install
// and runs the new release, whole. Either way the user's files are as they were.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import {
  NEW_LAYOUT,
  NEW_VERSION,
  OLD_LAYOUT,
  OLD_VERSION,
  RELEASE_ENTRIES,
  UpdateSetting,
  alive,
  clickUpdate,
  layOutUsersOwn,
  snapshot,
  stopped,
  toast,
} from "./updateSetting.mjs";

const setting = new UpdateSetting();
const { world } = setting;
const same = (file, layout) => fs.readFileSync(path.join(setting.install, file)).equals(fs.readFileSync(path.join(layout, file)));
let own;
let ownBefore;

before(async () => {
  await setting.start();
  own = layOutUsersOwn(setting.install);
  ownBefore = snapshot(setting.install, RELEASE_ENTRIES);
});
// A program the test stopped and did not get to kill takes no SIGTERM while stopped.
let stoppedProgram;
after(async () => {
  if (stoppedProgram && alive(stoppedProgram.pid)) process.kill(stoppedProgram.pid, "SIGKILL");
  await setting.stop();
});

// Offers the new release, starts the installed program with the install stopping at `step`,
// asks for the update and kills the program once it has stopped there.
async function killedAt(step) {
  setting.offerRelease(NEW_LAYOUT, NEW_VERSION);
  world.env.VOKT_TEST_UPDATER_STOP_AT = step;
  const program = await setting.launch();
  delete world.env.VOKT_TEST_UPDATER_STOP_AT;
  await toast(program.driver, "Ny version av Vokt tillgänglig");
  await clickUpdate(program.driver);
  stoppedProgram = program;
  await waitFor(() => stopped(program.pid), `the install to stop at "${step}"`, 120000);
  assert.match(setting.log(), new RegExp(`UPDATER: installationen stannar vid steget "${step}"`));
  return program;
}

async function kill(program) {
  await world.ended(program, () => process.kill(program.pid, "SIGKILL"));
}

test("killed before the install is committed, the next start runs the old release", async () => {
  const program = await killedAt("checked");
  assert.ok(same("vokt", OLD_LAYOUT) && same("vokt-window.so", OLD_LAYOUT), "nothing is replaced before the commit");
  await kill(program);

  const again = await setting.launch();
  assert.equal(setting.startedVersions().at(-1), OLD_VERSION);
  assert.equal(fs.existsSync(path.join(setting.install, ".vokt-update")), false, "the cut-off download is cleared");
  setting.expectInstalled(OLD_LAYOUT, own);
  assert.deepEqual(snapshot(setting.install, RELEASE_ENTRIES), ownBefore);
  await world.ended(again, () => process.kill(again.pid, "SIGTERM"));
});

test("killed halfway through putting the files in place, the next start finishes the install", async () => {
  const program = await killedAt("put vokt-window.so");
  // Half and half: the new window module beside the old program.
  assert.ok(same("vokt-window.so", NEW_LAYOUT), "the new window module is in place");
  assert.ok(same("vokt", OLD_LAYOUT), "the old program is still in place");
  await kill(program);
  const started = setting.startedVersions().length;

  const again = await setting.launch();
  assert.deepEqual(setting.startedVersions().slice(started), [NEW_VERSION], "the next start runs the new release only");
  setting.expectInstalled(NEW_LAYOUT, own);
  assert.deepEqual(snapshot(setting.install, RELEASE_ENTRIES), ownBefore);
  assert.equal(setting.mcpVersion(), NEW_VERSION);
  await world.ended(again, () => process.kill(again.pid, "SIGTERM"));
});
