// Sound for the recording tests under the harness's PulseAudio: synthetic Swedish speech, and
// playing it into one of the harness's sinks ("meeting", or "micfeed" for the fake microphone).

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";

// A WAV of Swedish speech with a second of silence before and two after (16 kHz mono).
export function speech(file, text) {
  const raw = `${file}.raw.wav`;
  execFileSync("espeak-ng", ["-v", "sv", "-s", "150", "-w", raw, text]);
  execFileSync("sox", [raw, "-r", "16000", "-c", "1", file, "pad", "1", "2"]);
  fs.rmSync(raw);
  return file;
}

export function play(file, device) {
  return new Promise((resolve, reject) => {
    const child = spawn("paplay", [`--device=${device}`, file], { stdio: "ignore" });
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay ${device}: ${code}`))));
    child.once("error", reject);
  });
}
