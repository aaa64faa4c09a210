// The journey, step 3: settings before the first meeting. The user chooses a second microphone
// (added to the sound server for this test), a sensitivity preset and a language, and restarts.
// The choices stay, and the next recording's own channel (the WAV's left side) carries the
// chosen microphone and not the one the system would pick.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { By } from "selenium-webdriver";
import { waitFor } from "./harness.mjs";
import { journeyStep, readWav, windowLevels } from "./journey.mjs";
import { play, speech } from "./sound.mjs";

const journey = journeyStep(3, {
  prepare: async ({ pactl }) => {
    pactl("load-module", "module-null-sink", "sink_name=micfeed2", "sink_properties=device.description=MicFeed2");
    pactl("load-module", "module-remap-source", "source_name=fakemic2", "master=micfeed2.monitor",
      "source_properties=device.description=FakeMic2");
  },
});
const { world, page } = journey;

const chosen = () =>
  page(`const s = window.__voktE2e.settings.getState();
    return { inputDevice: s.inputDevice, vadThreshold: s.vadThreshold, silenceDuration: s.silenceDuration,
      transcriptionLanguage: s.transcriptionLanguage };`);
// The pressed button of a group of choices in the settings view.
const pressedIn = (group) =>
  page(`return [...document.querySelectorAll('[role="group"][aria-label="' + arguments[0] + '"] button[aria-pressed="true"]')]
    .map((b) => b.getAttribute("aria-label") ?? b.textContent.trim());`, group);
const microphoneShown = () =>
  page(`const s = document.querySelector('select[aria-label="Mikrofon"]'); return s.options[s.selectedIndex].text;`);

async function openSettings() {
  await journey.openView("Inställningar");
  await journey.waitForText("Mikrofonkänslighet");
}

test("the chosen microphone, preset and language stay after a restart, and the recording hears that microphone", async () => {
  await openSettings();
  const listed = () =>
    page(`return [...document.querySelectorAll('select[aria-label="Mikrofon"] option')].map((o) => o.text);`);
  try {
    await waitFor(async () => (await listed()).some((text) => text.startsWith("FakeMic2")), "the second microphone in the list");
  } catch (error) {
    console.log("# listed:", JSON.stringify(await listed()));
    throw error;
  }
  const select = await journey.program.driver.findElement(By.css('select[aria-label="Mikrofon"]'));
  await select.click();
  const options = await select.findElements(By.css("option"));
  let picked = null;
  for (const option of options) {
    if ((await option.getText()).startsWith("FakeMic2")) picked = option;
  }
  assert.ok(picked, "an option for the second microphone");
  await picked.click();
  await journey.press("Tyst rum", '[role="group"][aria-label="Mikrofonkänslighet"]');
  await journey.press("Engelska", '[role="group"][aria-label="Inspelningsspråk"]');
  const settings = await chosen();
  assert.notEqual(settings.inputDevice, null);
  assert.deepEqual({ ...settings, inputDevice: "" }, {
    inputDevice: "", vadThreshold: 0.005, silenceDuration: 1000, transcriptionLanguage: "en",
  });
  await journey.shot("settings-chosen");

  await journey.restart();
  assert.deepEqual(await chosen(), settings);
  await openSettings();
  await waitFor(async () => (await microphoneShown()).startsWith("FakeMic2"), "the chosen microphone shown");
  assert.deepEqual(await pressedIn("Mikrofonkänslighet"), ["Tyst rum"]);
  assert.deepEqual(await pressedIn("Inspelningsspråk"), ["Engelska"]);
  await journey.shot("settings-after-restart");
  await journey.openView("Hem");

  // Speech into the system's microphone first, then into the chosen one: only the second may be
  // heard on the recording's own side.
  const other = speech(path.join(world.dir, "other.wav"), "Det här hör den andra mikrofonen, som inte är vald.");
  const mine = speech(path.join(world.dir, "mine.wav"), "Det här hör den valda mikrofonen.");
  const otherSeconds = readWav(other).frames / 16000;
  await journey.startRecording();
  await play(other, "micfeed");
  await play(mine, "micfeed2");
  await journey.stopRecording();
  const [row] = await journey.rowCount(1);
  const left = readWav(row.file_path).channels[0];
  const loud = windowLevels(left, 16000).map((level) => level > 0.01);
  const firstLoud = loud.indexOf(true) / 10;
  assert.ok(loud.filter(Boolean).length / 10 > 1, "the chosen microphone's speech is on the left");
  assert.ok(firstLoud >= otherSeconds - 0.5,
    `the left side is loud from ${firstLoud} s, while the other microphone spoke until ${otherSeconds} s`);
});
