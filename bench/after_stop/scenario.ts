// Stop to done of a streamed 30-minute meeting in "cloud_analysis", "structured", with
// separation and naming, against a cloud with fixed delays (last chunks 300 ms, "/analyze" 2 s,
// "/diarize" 3 s, "/identify-speakers" 1 s). The follow-ups run side by side, so the whole
// should take the slowest chain (separation, then naming) plus little else.
import { installFakeBridge } from "../../web/native/fakeBridge.testutil";
import { installMemoryStorage } from "../../web/stores/memoryStorage.testutil";
import { useRemoteConfigStore } from "../../web/stores/remoteConfigStore";
import { useAppStore } from "../../web/stores/useAppStore";
import { useAuthStore } from "../../web/stores/useAuthStore";
import { useSettingsStore } from "../../web/stores/useSettingsStore";
import { finishStreamedRecording } from "../../web/recording/finishStreamedRecording";
import { getRecordingSession } from "../../web/recording/recordingSession";
import type { LiveSegment } from "../../web/stores/types";
import { uploadJob } from "../../web/cloud/uploadJob";
import { diarizeAtStop } from "../../web/recording/stopSpeakerWork";

const DELAYS_MS = { chunks: 300, analyze: 2_000, diarize: 3_000, identify: 1_000 };
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const answer = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });

async function main() {
  installMemoryStorage();
  const bridge = installFakeBridge();
  bridge.answer("extract_meeting_channel", "/tmp/diarize_temp/meeting.wav");
  bridge.answer("read_audio_file", new Uint8Array(44));
  globalThis.fetch = (async (input: unknown) => {
    const url = String(input);
    if (url.endsWith("/analyze")) return sleep(DELAYS_MS.analyze).then(() => answer({ summary: "Möte" }));
    if (url.endsWith("/diarize")) return sleep(DELAYS_MS.diarize).then(() => answer({ turns: [{ start: 0, end: 1800, speaker: "MÖTET 1" }] }));
    if (url.endsWith("/identify-speakers")) return sleep(DELAYS_MS.identify).then(() => answer({ speaker_map: { "MÖTET 1": "Eva" } }));
    return new Response("{}", { status: 404 });
  }) as typeof fetch;
  useSettingsStore.setState({ autoAnalyze: true, autoDiarize: true, cloudDiarizationMode: "structured" });
  useRemoteConfigStore.setState({ diarizeEnabled: true });
  useAuthStore.setState({ token: "t", userId: "u", expiresAt: Date.now() / 1000 + 3600, isSignedIn: true });
  useAppStore.setState({ isRecording: false, cloudStreamingActive: true, effectiveMode: "cloud_analysis" });

  // 30 minutes of ten-second segments, both channels.
  const segments: LiveSegment[] = Array.from({ length: 180 }, (_, i) => ({
    text: `Mening nummer ${i} i mötet.`,
    speaker: i % 2 === 0 ? "DU" : "MÖTET",
    start_time: i * 10,
    end_time: i * 10 + 9,
    timestamp: 0,
  }));
  const session = getRecordingSession();
  const owner = session.owners.begin(Date.now());
  owner.segments = segments;
  owner.recordingId = 1;
  session.owners.stop(owner);
  session.chunks = { waitFor: () => sleep(DELAYS_MS.chunks), isBusy: () => false };

  const started = performance.now();
  await finishStreamedRecording({ recording: { id: 1, file_path: "/data/session_1.wav" }, isCloudMode: true, token: "t" });
  const ms = performance.now() - started;
  const wrote = (name: string) => bridge.callsOf(name).length;
  const done = wrote("update_recording_segments") >= 2 && wrote("save_analysis_to_db") === 1 && wrote("save_speaker_map_to_db") === 1;
  const slowest = DELAYS_MS.chunks + Math.max(DELAYS_MS.analyze, DELAYS_MS.diarize + DELAYS_MS.identify);

  // Memory: the automatic upload of a 30-minute recording goes through the native command, and a
  // 60-minute meeting channel is refused by its size unread; the page's heap hardly grows.
  bridge.answer("upload_cloud_audio", {
    outcome: "sent",
    status: 200,
    body: JSON.stringify({ id: "j", status: "COMPLETED", result: { text: "ok" } }),
    format: "opus",
    size_bytes: 10_800_000,
    duration_secs: 1_800,
    channels: 2,
    opus_bitrate: 24_000,
  });
  bridge.fail("read_audio_file", "TOO_LARGE: 115200044 byte, högst 32505856 byte");
  const heapBefore = process.memoryUsage().heapUsed;
  await uploadJob({ label: "desktop_autosync", filePath: "/data/session_1.wav", token: "t" });
  await diarizeAtStop({ id: 1, file_path: "/data/session_1.wav" }, segments, null, "t");
  const growthMb = (process.memoryUsage().heapUsed - heapBefore) / 1_048_576;
  console.log(JSON.stringify({ ms, goalMs: slowest + 1_000, done, growthMb }));
}

void main();
