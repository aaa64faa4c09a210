// What the fake service answers when a test has scripted nothing for a request.

export function job(id, status = "COMPLETED") {
  return {
    id,
    status,
    error_message: null,
    result: {
      text: "Hej och välkomna till mötet.",
      segments: [{ start: 0, end: 2.5, text: "Hej och välkomna till mötet.", speaker: "MÖTET 1" }],
      analysis_failed: false,
    },
    analysis: {
      summary: "Ett kort möte.",
      key_decisions: ["Vi fortsätter."],
      action_items: ["Eva skickar protokollet."],
      template_used: "general",
    },
  };
}

export const sessionAnswer = {
  token: "fake-session-token",
  user: { id: "user-1", email: "anna@example.se", plan: "free" },
  expires_at: 4_102_444_800,
};

export const remoteConfig = {
  maintenance_mode: false,
  message: "",
  min_version: "0.1.0",
  latest_version: "0.12.6",
  download_url: "",
  motd: "",
  diarize_enabled: true,
  diarize_after_meeting_enabled: true,
  job_diarize_enabled: true,
  live_diarize_enabled: true,
  mcp_available: true,
  max_cloud_job_minutes: 25,
  opus_bitrate_per_channel: 24000,
  opus_only_when_needed: true,
  cloud_jobs_poll_s: 5,
  cloud_jobs_wait_s: 20,
  max_cloud_job_minutes_async: 120,
};

// A chunk's text differs per request (its speaker, its start and a running number): one fixed
// text would be taken for a repeat and trimmed from every later chunk of the speaker. A test may
// set the words it begins with (/__control/chunk-text), so that each meeting's text is its own.
const CHUNK_OPENING = "Hej från molnet";
let chunkNumber = 0;
let chunkOpening = CHUNK_OPENING;
function chunkText(record) {
  const field = (name) => record?.parts?.find((part) => part.name === name)?.text ?? "";
  chunkNumber += 1;
  return `${chunkOpening}, ${field("speaker")} vid ${field("start")}, bit ${chunkNumber}.`;
}

export function setChunkOpening(opening) {
  chunkOpening = typeof opening === "string" && opening !== "" ? opening : CHUNK_OPENING;
}

// [method, pattern, answer(match, request, server, record)] in the order they are tried.
export const routes = [
  ["POST", /^\/api\/v1\/transcribe-chunk$/, (_m, _r, _s, record) => ({ status: 200, body: { text: chunkText(record) } })],
  ["POST", /^\/api\/v1\/jobs$/, () => ({ status: 200, body: job("job-1") })],
  ["GET", /^\/api\/v1\/jobs\/([^/]+)$/, (m) => ({ status: 200, body: job(decodeURIComponent(m[1])) })],
  ["POST", /^\/api\/v1\/jobs\/([^/]+)\/reanalyze$/, (m) => ({ status: 200, body: job(decodeURIComponent(m[1])) })],
  ["POST", /^\/api\/v1\/analyze$/, () => ({ status: 200, body: job("x").analysis })],
  ["POST", /^\/api\/v1\/identify-speakers$/, () => ({ status: 200, body: { speaker_map: {}, speaker_groups: {} } })],
  ["POST", /^\/api\/v1\/diarize$/, () => ({ status: 200, body: { turns: [{ start: 0, end: 2, speaker: "MÖTET 1" }] } })],
  [
    "POST",
    /^\/api\/v1\/live-diarize$/,
    (_m, _r, server) => {
      const id = server.nextLiveGrant();
      return { status: 200, body: { granted: true, id, url: `${server.wsUrl}/ws/live/${id}`, reason: null } };
    },
  ],
  ["GET", /^\/api\/v1\/live-diarize\/([^/]+)$/, (m) => ({ status: 200, body: { id: decodeURIComponent(m[1]), reconciled: true } })],
  ["GET", /^\/api\/v1\/system\/config$/, () => ({ status: 200, body: remoteConfig })],
  ["POST", /^\/api\/v1\/system\/register$/, () => ({ status: 200, body: {} })],
  ["GET", /^\/api\/v1\/auth\/desktop-poll$/, () => ({ status: 404, body: { detail: "Inte inloggad ännu" } })],
  ["POST", /^\/api\/v1\/auth\/desktop-refresh$/, () => ({ status: 200, body: sessionAnswer })],
];
