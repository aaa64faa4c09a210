// An update of the real program where its user keeps files of their own: in the program's folder
// a recogniser and its model in each place the program looks for them, a note, photos and a
// link, and beside the folder another program's files. The update replaces and removes only
// what the releases list as their own, and leaves every other file, folder and link as it was,
// bytes and modes.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  NEW_LAYOUT,
  NEW_VERSION,
  OLD_VERSION,
  RELEASE_ENTRIES,
  UpdateSetting,
  clickUpdate,
  layOutUsersOwn,
  snapshot,
  toast,
} from "./updateSetting.mjs";

const setting = new UpdateSetting();

before(() => setting.start());
after(() => setting.stop());

test("an update keeps the user's own files in and beside the program's folder", async () => {
  const { install, folder } = setting;
  const own = layOutUsersOwn(install);
  // Another program beside Vokt's folder, and a note of the user's.
  fs.mkdirSync(path.join(folder, "annat-program/bin"), { recursive: true });
  fs.writeFileSync(path.join(folder, "annat-program/bin/annat"), "#!/bin/sh\n", { mode: 0o755 });
  fs.writeFileSync(path.join(folder, "vad-som-finns-här.txt"), "Vokt och ett annat program.\n");
  // A file that the installed release shipped and the new one does not: the update removes it.
  const list = path.join(install, ".vokt-release");
  fs.appendFileSync(list, "file lib/vokt-gammal-hjalp.so\n");
  fs.mkdirSync(path.join(install, "lib"));
  fs.writeFileSync(path.join(install, "lib/vokt-gammal-hjalp.so"), "gammal\n");
  const ownBefore = snapshot(install, [...RELEASE_ENTRIES, "lib"]);
  const besideBefore = snapshot(folder, ["vokt"]);
  assert.ok(Object.keys(ownBefore).length > 10, "the user's files are laid out");

  setting.offerRelease(NEW_LAYOUT, NEW_VERSION);
  const program = await setting.launch();
  assert.deepEqual(setting.startedVersions(), [OLD_VERSION]);
  await toast(program.driver, "Ny version av Vokt tillgänglig");
  await clickUpdate(program.driver);
  const restarted = await setting.restarted(program);
  assert.deepEqual(setting.startedVersions(), [OLD_VERSION, NEW_VERSION]);

  for (const name of ["vokt", "vokt-window.so"])
    assert.ok(fs.readFileSync(path.join(install, name)).equals(fs.readFileSync(path.join(NEW_LAYOUT, name))), name);
  assert.equal(fs.existsSync(path.join(install, "lib")), false, "the old release's own file and its folder are gone");
  assert.deepEqual(fs.readdirSync(install).sort(), [...RELEASE_ENTRIES, ...own].sort());
  assert.match(fs.readFileSync(list, "utf8"), new RegExp(`^version ${NEW_VERSION.replaceAll(".", "\\.")}$`, "m"));
  assert.deepEqual(snapshot(install, RELEASE_ENTRIES), ownBefore, "the user's files in the program's folder");
  assert.deepEqual(snapshot(folder, ["vokt"]), besideBefore, "the files beside the program's folder");
  assert.equal(fs.existsSync(path.join(install, ".vokt-update")), false, "nothing of the install is left");
  assert.equal(setting.mcpVersion(), NEW_VERSION);
  await setting.endRestarted(restarted);
});
