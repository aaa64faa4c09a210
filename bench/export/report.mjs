// Runs every scenario in its own process, several rounds interleaved, and prints the best time,
// the process's CPU time in that run, the peak memory, the ratio to the goal of the scenarios
// that have one, and how 3 hours compare with 1 hour.
import { execFileSync } from "node:child_process";

const [script, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg ?? 3);
const names = ["pdf-1h", "pdf-3h", "docx-1h", "docx-3h", "pdf-50x1h", "docx-50x1h", "zip-pdf-50x1h"];
// The goals of an export of 50 one-hour meetings: time and peak resident memory.
const goals = { "pdf-50x1h": [1500, 200], "docx-50x1h": [1500, 200], "zip-pdf-50x1h": [1500, 200] };
const results = Object.fromEntries(names.map((n) => [n, []]));
for (let round = 0; round < rounds; round += 1) {
  for (const name of names) {
    const out = execFileSync(process.execPath, [script, name], { encoding: "utf8", maxBuffer: 1 << 24 });
    results[name].push(JSON.parse(out.trim().split("\n").pop()));
  }
}
const best = {};
let missed = false;
for (const name of names) {
  const runs = results[name];
  const fastest = runs.reduce((a, b) => (b.ms < a.ms ? b : a));
  best[name] = { ms: fastest.ms, peakMb: Math.min(...runs.map((r) => r.peakMb)), mb: runs[0].bytes / 1e6 };
  const goal = goals[name];
  let verdict = "";
  if (goal) {
    const met = best[name].ms <= goal[0] && best[name].peakMb <= goal[1];
    missed ||= !met;
    verdict = `  goal <= ${goal[0]} ms and <= ${goal[1]} MB: ratio ${(best[name].ms / goal[0]).toFixed(2)} / ${(best[name].peakMb / goal[1]).toFixed(2)}, ${met ? "met" : "MISSED"}`;
  }
  console.log(
    `export ${name.padEnd(14)} best ${best[name].ms.toFixed(0).padStart(6)} ms (CPU ${fastest.cpuMs.toFixed(0)} ms)  peak RSS ${best[name].peakMb.toFixed(0).padStart(5)} MB  file ${best[name].mb.toFixed(2)} MB  (best of ${rounds})${verdict}`,
  );
  console.log(`export ${name.padEnd(14)} runs ${runs.map((r) => `${r.ms.toFixed(0)} ms / ${r.peakMb.toFixed(0)} MB`).join(", ")}`);
}
for (const format of ["pdf", "docx"]) {
  const ratio = best[`${format}-3h`].ms / best[`${format}-1h`].ms;
  console.log(`export ${format} 3 h / 1 h time ratio ${ratio.toFixed(2)} (linear: 3.00)`);
}
if (missed) console.log("export: a goal was missed (the figures above say which)");
