// One benchmark scenario in a process of its own, so that its peak memory is its own:
// prints {"ms": render time, "peakMb": peak resident memory, "bytes": file size} as JSON.
import { buildExportFile } from "../../web/export/exportDocument";
import type { ExportFormat } from "../../web/export/exportTypes";
import { meetingOfHours } from "./meetings";

const [name] = process.argv.slice(2);
const scenarios: Record<string, { format: ExportFormat; hours: number; meetings: number }> = {
  "pdf-1h": { format: "pdf", hours: 1, meetings: 1 },
  "pdf-3h": { format: "pdf", hours: 3, meetings: 1 },
  "docx-1h": { format: "docx", hours: 1, meetings: 1 },
  "docx-3h": { format: "docx", hours: 3, meetings: 1 },
  "pdf-50x1h": { format: "pdf", hours: 1, meetings: 50 },
  "docx-50x1h": { format: "docx", hours: 1, meetings: 50 },
  "zip-pdf-50x1h": { format: "pdf", hours: 1, meetings: 50 },
};

async function main() {
  const scenario = scenarios[name ?? ""];
  if (!scenario) throw new Error(`unknown scenario ${name}`);
  const meetings = Array.from({ length: scenario.meetings }, (_, i) => meetingOfHours(scenario.hours, i + 1));
  const bundle = name!.startsWith("zip") ? "zip" : scenario.meetings > 1 ? "combined" : "single";
  // Warm the chunk and the fonts once on a small meeting, as a second export in the window would.
  await buildExportFile([meetingOfHours(0.01)], { format: scenario.format, content: "both", bundle: "single" });
  const cpuBefore = process.cpuUsage();
  const started = performance.now();
  const file = await buildExportFile(meetings, { format: scenario.format, content: "both", bundle });
  const ms = performance.now() - started;
  const cpu = process.cpuUsage(cpuBefore);
  const peakMb = process.resourceUsage().maxRSS / 1024;
  console.log(JSON.stringify({ ms, cpuMs: (cpu.user + cpu.system) / 1000, peakMb, bytes: file.bytes.length }));
}

void main();
