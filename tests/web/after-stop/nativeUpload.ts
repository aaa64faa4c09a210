// Stand-ins for the native side's upload and library rows, computed in the test process.

// Posts the fields (and the key) to the address it is given, as the program's upload command
// does, and answers with what the command reports.
export async function nativeUpload(args: Record<string, unknown>) {
  const form = new FormData();
  form.append("file", new Blob([new Uint8Array(64)], { type: "audio/wav" }), "session.wav");
  for (const [name, value] of args.fields as [string, string][]) form.append(name, value);
  const headers: Record<string, string> = { Authorization: `Bearer ${String(args.token)}` };
  if (typeof args.idempotencyKey === "string") headers["X-Idempotency-Key"] = args.idempotencyKey;
  const response = await fetch(String(args.url), { method: "POST", body: form, headers });
  return sentAnswer(response.status, await response.text());
}

export function sentAnswer(status: number, body: string) {
  return {
    outcome: "sent",
    status,
    body,
    format: "wav",
    size_bytes: 64,
    duration_secs: 60,
    channels: 2,
    opus_bitrate: 0,
  };
}

export function libraryRow(id: number, filePath = `/data/session_${id}.wav`) {
  return {
    id,
    filename: `session_${id}.wav`,
    file_path: filePath,
    created_at: `2026-01-01T10:${String(id).padStart(2, "0")}:00Z`,
    duration_sec: 60,
    speaker_map: null,
    analysis_json: null,
    cloud_transcript: null,
    cloud_segments: null,
    sync_status: "local",
    cloud_job_id: null,
  };
}
