// Sound for the recording tests under the harness's PulseAudio: synthetic Swedish speech, and
// playing it into one of the harness's sinks ("meeting", or "micfeed" for the fake microphone).

import { spawn } from "node:child_process";
import fs from "node:fs";
import { runTool, within } from "./bounded.mjs";
import { timed, waitFor } from "./harness.mjs";

// A WAV of Swedish speech with a second of silence before and two after (16 kHz mono).
export function speech(file, text) {
  const raw = `${file}.raw.wav`;
  runTool("espeak-ng", ["-v", "sv", "-s", "150", "-w", raw, text]);
  runTool("sox", [raw, "-r", "16000", "-c", "1", file, "pad", "1", "2"]);
  fs.rmSync(raw);
  return file;
}

// Plays the file to its end; a player that is still going after two minutes is ended.
export function play(file, device) {
  const child = spawn("paplay", [`--device=${device}`, file], { stdio: "ignore" });
  const played = new Promise((resolve, reject) => {
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay ${device}: ${code}`))));
    child.once("error", reject);
  });
  return timed(`played into ${device}`, () => within(120000, played, `paplay ${device}`, () => child.kill("SIGKILL")));
}

// Both sides of a meeting at once, as people talk over each other: the meeting first and the
// microphone's speech as soon as the program hears the meeting (`page` runs a script in the
// program's page). The meeting channel follows a sink that plays while its own is silent, and
// the microphone's feed is a sink too, so the microphone must not be heard first. Answers once
// both have played.
export async function playBoth(page, meeting, you) {
  const meetingPlayed = play(meeting, "meeting");
  try {
    await waitFor(async () => (await page("return window.__voktE2e.levels.getState().system;")) > 0.005,
      "the program to hear the meeting", 30000);
  } catch (error) {
    await meetingPlayed.catch(() => {});
    throw error;
  }
  await Promise.all([meetingPlayed, play(you, "micfeed")]);
}
