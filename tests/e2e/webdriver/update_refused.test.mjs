// The failures of an install of the real program in its release layout, each through the
// page's update toast: a bad signature, a cut-off download and a release for another kind of
// computer each leave the installation as it was; the notice gives the reason and offers to try
// again only where that may help, and the log says why.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { LATER_VERSION, OLD_LAYOUT, OLD_VERSION, RELEASE_FILES, UpdateSetting, clickUpdate, toast } from "./updateSetting.mjs";

const setting = new UpdateSetting();
const { world } = setting;

before(() => setting.start());
after(() => setting.stop());

for (const { name, prepare, reason, retry } of [
  {
    name: "a bad signature",
    prepare: (tar) => setting.offer(LATER_VERSION, Buffer.concat([fs.readFileSync(tar), Buffer.from("x")]), setting.sign(tar, LATER_VERSION)),
    reason: "Uppdateringens signatur stämmer inte",
    retry: false, // the same download would fail the same way
  },
  {
    name: "a cut-off download",
    prepare: (tar) => setting.offer(LATER_VERSION, fs.readFileSync(tar), setting.sign(tar, LATER_VERSION), 4096),
    reason: "bröts av",
    retry: true, // the network's fault: another try may do
  },
]) {
  test(`${name} leaves the installed program as it was`, async () => {
    const tar = setting.archive(OLD_LAYOUT, LATER_VERSION);
    prepare(tar);
    const program = await setting.launch();
    await toast(program.driver, "Ny version av Vokt tillgänglig");
    await clickUpdate(program.driver);
    // The reason, in the notice itself, and the offer to try again only where that may help.
    const shown = await toast(program.driver, "Uppdateringen misslyckades");
    assert.match(shown, new RegExp(reason));
    assert.equal(shown.includes("Försök igen"), retry, shown);
    assert.match(setting.log(), new RegExp(`UPDATER: uppdateringen ${LATER_VERSION.replaceAll(".", "\\.")} kunde inte installeras: .*${reason}`));
    await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
    setting.expectInstalled(OLD_LAYOUT);
    const again = await setting.launch();
    await world.ended(again, () => process.kill(again.pid, "SIGTERM"));
    assert.equal(setting.startedVersions().at(-1), OLD_VERSION);
    assert.equal(setting.mcpVersion(), OLD_VERSION);
  });
}

test("a release built for another kind of computer is refused before it is installed", async () => {
  // The new release with its program marked for 64-bit ARM: signed and whole, but not for here.
  const layout = fs.mkdtempSync(path.join(world.dir, "foreign-"));
  for (const name of RELEASE_FILES) fs.copyFileSync(path.join(OLD_LAYOUT, name), path.join(layout, name));
  fs.chmodSync(path.join(layout, "vokt"), 0o755);
  const program = fs.readFileSync(path.join(layout, "vokt"));
  program.writeUInt16LE(183, 18); // e_machine: EM_AARCH64
  fs.writeFileSync(path.join(layout, "vokt"), program);
  setting.offerRelease(layout, LATER_VERSION);
  const running = await setting.launch();
  await toast(running.driver, "Ny version av Vokt tillgänglig");
  await clickUpdate(running.driver);
  const shown = await toast(running.driver, "Uppdateringen misslyckades");
  assert.match(shown, /Den nya versionen kan inte köras på den här datorn/);
  assert.doesNotMatch(shown, /Försök igen/);
  await world.ended(running, () => process.kill(running.pid, "SIGTERM"));
  setting.expectInstalled(OLD_LAYOUT);
  const again = await setting.launch();
  await world.ended(again, () => process.kill(again.pid, "SIGTERM"));
  assert.equal(setting.startedVersions().at(-1), OLD_VERSION);
});
