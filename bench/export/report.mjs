// Runs every scenario in its own process, several rounds interleaved, and prints the best time,
// the peak memory and how 3 hours compare with 1 hour.
import { execFileSync } from "node:child_process";

const [script, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg ?? 3);
const names = ["pdf-1h", "pdf-3h", "docx-1h", "docx-3h", "pdf-50x1h", "docx-50x1h", "zip-pdf-50x1h"];
const results = Object.fromEntries(names.map((n) => [n, []]));
for (let round = 0; round < rounds; round += 1) {
  for (const name of names) {
    const out = execFileSync(process.execPath, [script, name], { encoding: "utf8", maxBuffer: 1 << 24 });
    results[name].push(JSON.parse(out.trim().split("\n").pop()));
  }
}
const best = {};
for (const name of names) {
  const runs = results[name];
  best[name] = {
    ms: Math.min(...runs.map((r) => r.ms)),
    peakMb: Math.min(...runs.map((r) => r.peakMb)),
    mb: runs[0].bytes / 1e6,
  };
  console.log(
    `export ${name.padEnd(14)} best ${best[name].ms.toFixed(0).padStart(6)} ms  peak RSS ${best[name].peakMb.toFixed(0).padStart(5)} MB  file ${best[name].mb.toFixed(2)} MB  (best of ${rounds})`,
  );
}
for (const format of ["pdf", "docx"]) {
  const ratio = best[`${format}-3h`].ms / best[`${format}-1h`].ms;
  console.log(`export ${format} 3 h / 1 h time ratio ${ratio.toFixed(2)} (linear: 3.00)`);
}
