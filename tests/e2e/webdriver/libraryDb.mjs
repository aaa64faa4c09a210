// The program's library file (whisper.db below the sandbox's data folder) read as it stands on
// the disk, with sqlite3's own command line tool: what a later start, the assistant's server or
// the user's next look would find, whatever the page believes it wrote.
import fs from "node:fs";
import path from "node:path";
import { runTool } from "./bounded.mjs";

function findFile(folder, name) {
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

export function libraryFile(world) {
  const file = findFile(path.join(world.dir, "data"), "whisper.db");
  if (!file) throw new Error("no whisper.db below the data folder");
  return file;
}

// The rows of a query, as objects; [] when it finds none. It waits (up to 20 s) while the
// program holds the file's lock for a write.
export function query(world, sql) {
  const out = runTool("sqlite3", ["-json", "-cmd", ".timeout 20000", libraryFile(world), sql]).trim();
  return out === "" ? [] : JSON.parse(out);
}

// A recording's row (the columns the page writes), or null once it is gone.
export function storedRow(world, id) {
  const [row] = query(world, `SELECT id, filename, analysis_json, speaker_map, sync_status, cloud_job_id,
    cloud_transcript, processing_state FROM recordings WHERE id = ${Number(id)}`);
  return row ?? null;
}

// A recording's segments in time order, each as "speaker: text".
export const storedTurns = (world, id) =>
  query(world, `SELECT speaker, text FROM segments WHERE recording_id = ${Number(id)} ORDER BY start_time, id`)
    .map((s) => `${s.speaker}: ${s.text}`);

export const storedIds = (world) => query(world, "SELECT id FROM recordings ORDER BY id").map((r) => r.id);
