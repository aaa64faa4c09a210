// An update of an installation of a release from before releases listed their own files: its two
// files `vokt` and `vokt-window.so` unpacked straight into the user's downloads, among files of
// all sorts. The update replaces those two and adds what a release now holds, and leaves every
// other file, folder and link there as it was.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  NEW_LAYOUT,
  NEW_VERSION,
  OLD_LAYOUT,
  OLD_VERSION,
  RELEASE_ENTRIES,
  UpdateSetting,
  clickUpdate,
  layOutUsersOwn,
  snapshot,
  toast,
} from "./updateSetting.mjs";

const setting = new UpdateSetting();

before(async () => {
  await setting.start();
  // The downloads folder: the old release's two files, the user's things and other downloads.
  const downloads = path.join(setting.world.dir, "home", "Hämtade filer");
  fs.mkdirSync(downloads, { recursive: true });
  for (const name of ["vokt", "vokt-window.so"]) {
    fs.copyFileSync(path.join(OLD_LAYOUT, name), path.join(downloads, name));
    fs.chmodSync(path.join(downloads, name), name === "vokt" ? 0o755 : 0o644);
  }
  setting.folder = path.dirname(downloads);
  setting.install = downloads;
});
after(() => setting.stop());

test("an update of a release unpacked among the user's downloads replaces only the program's files", async () => {
  const { install } = setting;
  const own = layOutUsersOwn(install);
  fs.writeFileSync(path.join(install, "faktura-december.pdf"), "%PDF-1.4\n");
  fs.mkdirSync(path.join(install, "icons"));
  fs.writeFileSync(path.join(install, "icons/min-ikon.png"), "PNG\n");
  fs.writeFileSync(path.join(install, "vokt-anteckningar.txt"), "Vokt ligger här sedan i höstas.\n");
  const before = snapshot(install, ["vokt", "vokt-window.so"]);

  setting.offerRelease(NEW_LAYOUT, NEW_VERSION);
  const program = await setting.launch();
  assert.deepEqual(setting.startedVersions(), [OLD_VERSION]);
  await toast(program.driver, "Ny version av Vokt tillgänglig");
  await clickUpdate(program.driver);
  const restarted = await setting.restarted(program);
  assert.deepEqual(setting.startedVersions(), [OLD_VERSION, NEW_VERSION]);

  for (const name of ["vokt", "vokt-window.so"])
    assert.ok(fs.readFileSync(path.join(install, name)).equals(fs.readFileSync(path.join(NEW_LAYOUT, name))), name);
  assert.deepEqual(fs.readdirSync(install).sort(),
    [...new Set([...RELEASE_ENTRIES, ...own, "faktura-december.pdf", "vokt-anteckningar.txt"])].sort());
  // What the release adds, and nothing else changed.
  const after = snapshot(install, ["vokt", "vokt-window.so"]);
  const added = Object.keys(after).filter((name) => !(name in before)).sort();
  assert.deepEqual(added, [".vokt-release", "com.vokt.desktop.desktop", "icons/com.vokt.desktop.svg"]);
  for (const name of Object.keys(before)) assert.equal(after[name], before[name], name);
  assert.equal(setting.mcpVersion(), NEW_VERSION);
  await setting.endRestarted(restarted);
});
