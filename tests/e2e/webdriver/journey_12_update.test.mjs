// Journey, the update: the release offered by the local update server, signed at test time.
// A bad signature installs nothing; where the program's folder is not writable nothing is
// downloaded or installed; during a recording the update waits and says why, and once the
// recording is saved it installs, and the restart leaves exactly one program with one window.
// Runs under the harness's sound server, for the recording.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { artefactDir, pageValue, saveScreenshot, sleep, waitFor } from "./harness.mjs";
import {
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

const downloaded = () => setting.requests.includes("/release.tar");

// Starts the installed program with its folder read-only. As root, whom no file mode stops, the
// folder is mounted read-only in a mount namespace of the driver's and the program's own.
function launchReadOnly() {
  if (process.getuid() !== 0) {
    fs.chmodSync(setting.install, 0o555);
    fs.chmodSync(setting.folder, 0o555);
    return setting.launch();
  }
  const readOnly = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"';
  return setting.launch({ driverPrefix: ["unshare", "--mount", "--propagation", "private", "sh", "-c", readOnly, setting.folder] });
}

before(async () => {
  if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
  await setting.start();
});

after(async () => {
  for (const folder of [setting.install, setting.folder]) if (folder && fs.existsSync(folder)) fs.chmodSync(folder, 0o755);
  await setting.stop();
});

test("an update with a bad signature installs nothing", async () => {
  const tar = setting.archive(NEW_LAYOUT, NEW_VERSION);
  setting.offer(NEW_VERSION, Buffer.concat([fs.readFileSync(tar), Buffer.from("x")]), setting.sign(tar, NEW_VERSION));
  const program = await setting.launch();
  await toast(program.driver, "Ny version av Vokt tillgänglig");
  await saveScreenshot(program.driver, "journey-12-update-offered.png");
  await clickUpdate(program.driver);
  await toast(program.driver, "Uppdateringen misslyckades");
  await saveScreenshot(program.driver, "journey-12-update-failed.png");
  assert.match(setting.log(), new RegExp(`UPDATER: uppdateringen ${NEW_VERSION} kunde inte installeras: .*Uppdateringens signatur stämmer inte`));
  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  setting.expectInstalled(OLD_LAYOUT);
});

test("where the program's folder is not writable, nothing is downloaded or installed", async () => {
  setting.offerRelease(NEW_LAYOUT, NEW_VERSION);
  setting.requests.length = 0;
  const program = await launchReadOnly();
  try {
    await toast(program.driver, "Ny version av Vokt tillgänglig");
    await clickUpdate(program.driver);
    // The reason, and no offer to try again: the package manager updates such an installation.
    const shown = await toast(program.driver, "Uppdateringen kan inte installeras här");
    assert.match(shown, /är skrivskyddad\. En sådan installation uppdateras av pakethanteraren\./);
    assert.doesNotMatch(shown, /Försök igen/);
    await saveScreenshot(program.driver, "journey-12-update-read-only-folder.png");
    assert.match(setting.log(), new RegExp(
      `UPDATER: uppdateringen ${NEW_VERSION} kunde inte installeras: Vokt kan inte uppdatera sig själv här: mappen .* är skrivskyddad`));
    assert.equal(downloaded(), false, `asked for: ${setting.requests}`);
    await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  } finally {
    for (const folder of [setting.install, setting.folder]) fs.chmodSync(folder, 0o755);
  }
  setting.expectInstalled(OLD_LAYOUT);
});

test("during a recording the update waits; once the recording is saved it installs and one window runs the new version", async () => {
  setting.offerRelease(NEW_LAYOUT, NEW_VERSION);
  setting.requests.length = 0;
  const program = await setting.launch();
  const page = (body, ...args) => pageValue(program.driver, body, ...args);
  await toast(program.driver, "Ny version av Vokt tillgänglig");

  const recordButton = await waitFor(async () => (await program.driver.findElements(By.css("[data-testid=record-button]")))[0],
    "the record button", 60000);
  await recordButton.click();
  await waitFor(() => page("return window.__voktE2e.app.getState().isRecording;"), "the recording");
  await clickUpdate(program.driver);
  assert.match(await toast(program.driver, "Vänta tills inspelningen sparats"),
    /Uppdateringen startar om Vokt och skulle avbryta inspelningen eller transkriberingen\./);
  await saveScreenshot(program.driver, "journey-12-update-waits-for-recording.png");
  await sleep(1000);
  assert.equal(downloaded(), false, "nothing is downloaded while the recording runs");
  assert.equal(await page("return window.__voktE2e.app.getState().isRecording;"), true, "the recording goes on");

  await sleep(2000);
  await recordButton.click();
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");
  // The warning's own button asks again; it installs once the recording has been saved.
  await waitFor(async () => {
    if (downloaded()) return true;
    await clickUpdate(program.driver).catch(() => {});
    await sleep(500);
    return downloaded();
  }, "the download once the recording is saved", 60000);

  const restarted = await setting.restarted(program);
  assert.equal(setting.startedVersions().at(-1), NEW_VERSION);
  setting.expectInstalled(NEW_LAYOUT);
  assert.deepEqual(setting.mappedFromInstall(restarted), { files: RELEASE_FILES, replaced: false });
  // Exactly one program and one window: the restarted one. (Started for WebDriver, the program
  // and so its restart run as an instance of their own and do not take the single-instance name.)
  const windows = await waitFor(() => {
    const shown = setting.installedProcesses().flatMap((pid) => world.xlines("search", "--onlyvisible", "--pid", String(pid)));
    return shown.length > 0 ? shown : null;
  }, "the restarted program's window", 30000);
  await sleep(2000);
  assert.deepEqual(setting.installedProcesses(), [restarted], "one program runs");
  assert.equal(windows.length, 1, `one window: ${windows}`);
  assert.deepEqual(world.xlines("search", "--onlyvisible", "--pid", String(restarted)), windows);
  fs.mkdirSync(artefactDir, { recursive: true });
  world.run("import", "-window", "root", path.join(artefactDir, "journey-12-restarted-new-version.png"));
  assert.deepEqual(setting.startedVersions().filter((v) => v === OLD_VERSION).length, 3, "three runs of the old version before");
  await setting.endRestarted(restarted);
});
