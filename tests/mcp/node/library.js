// The meeting library that the client tests serve: the program's two tables, filled by SQL
// through the fixture tool.
import { execFileSync } from 'node:child_process';

// A value as an SQL literal.
export const q = (s) => (s === null ? 'NULL' : `'${String(s).replaceAll("'", "''")}'`);

export const TABLES = [
  `CREATE TABLE recordings (id INTEGER PRIMARY KEY, filename TEXT NOT NULL, file_path TEXT NOT NULL,
    duration_sec REAL NOT NULL, created_at TEXT NOT NULL, sync_status TEXT DEFAULT 'local', cloud_job_id TEXT,
    analysis_json TEXT, ai_template_used TEXT, cloud_transcript TEXT, audio_deleted INTEGER NOT NULL DEFAULT 0,
    speaker_map TEXT, cloud_segments TEXT, processing_state TEXT);`,
  `CREATE TABLE segments (id INTEGER PRIMARY KEY, recording_id INTEGER NOT NULL, start_time REAL NOT NULL,
    end_time REAL NOT NULL, text TEXT NOT NULL, speaker TEXT NOT NULL,
    FOREIGN KEY(recording_id) REFERENCES recordings(id) ON DELETE CASCADE);`,
];

// The statement that adds one recording.
export const recording = (id, filename, createdAt, duration, analysis = null, segments = null, map = null, state = null) =>
  `INSERT INTO recordings (id, filename, file_path, duration_sec, created_at, analysis_json,
      cloud_segments, speaker_map, processing_state) VALUES (${id}, ${q(filename)}, '/x', ${duration},
      ${q(createdAt)}, ${q(analysis)}, ${q(segments)}, ${q(map)}, ${q(state)});`;

// Builds the library at `file` from `statements` (after the tables).
export function buildLibrary(fixtureTool, file, statements) {
  execFileSync(fixtureTool, [file], { input: [...TABLES, ...statements].join('\n') });
}
