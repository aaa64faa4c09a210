// One page of the built interface in a cloud mode, signed in as "user-1" with the token "tok-1",
// over a freshly reset fake service whose configuration and sign-in refresh answer as the test
// says, and a library holding the given rows.
import { remoteConfig } from "../fake-cloud/defaults.js";
import type { ScriptedAnswer } from "../fake-cloud/index.ts";
import type { Answer } from "../fake-native/index.ts";
import { api, openAfterStop, until, type AfterStopApp, type AfterStopOptions, type PreparedBuild } from "./afterStopApp.ts";
import { nativeUpload } from "./nativeUpload.ts";

export interface CloudSetup {
  config?: Record<string, unknown>;
  // The account's asynchronous-job switch in the sign-in refresh's answer.
  asyncJobs?: boolean;
  // The native upload's answer; without one the upload posts to the fake service.
  upload?: Answer;
  handlers?: Record<string, (args: Record<string, unknown>) => unknown>;
  answers?: Record<string, Answer>;
  mode?: "cloud" | "cloud_analysis";
  diarization?: "structured" | "merged";
  settings?: Record<string, unknown>;
  recordings: Record<string, unknown>[];
  // How many polls a new asynchronous job takes (null: until the test finishes it).
  completeAfterPolls?: number | null;
  clock?: boolean;
  // The sign-in refresh's answer instead of the account with its switch.
  refresh?: ScriptedAnswer;
}

export const signInAnswer = (asyncJobs: boolean) => ({
  token: "tok-1",
  user: { id: "user-1", email: "anna@example.se", plan: "pro", ...(asyncJobs ? { cloud_jobs_async: true } : {}) },
  expires_at: 4_102_444_800,
});

export async function openInCloudMode(prepared: PreparedBuild, setup: CloudSetup): Promise<AfterStopApp> {
  const { cloud } = prepared;
  await cloud.reset();
  if (setup.completeAfterPolls !== undefined) await cloud.jobs({ completeAfterPolls: setup.completeAfterPolls });
  await cloud.script(
    { method: "GET", path: `${api}/system/config`, times: Infinity },
    { status: 200, body: { ...remoteConfig, ...setup.config } },
  );
  await cloud.script(
    { method: "POST", path: `${api}/auth/desktop-refresh`, times: Infinity },
    setup.refresh ?? { status: 200, body: signInAnswer(setup.asyncJobs === true) },
  );
  const handlers = { ...(setup.upload ? {} : { upload_cloud_audio: nativeUpload }), ...setup.handlers };
  const options: AfterStopOptions = {
    mode: setup.mode ?? "cloud",
    diarization: setup.diarization,
    settings: setup.settings,
    clock: setup.clock,
    native: {
      handlers,
      answers: { session_busy: { value: false }, ...(setup.upload ? { upload_cloud_audio: setup.upload } : {}), ...setup.answers },
      library: { recordings: setup.recordings },
    },
  };
  const app = await openAfterStop(prepared, options);
  // The configuration is read once at the start.
  await until(() => app.hooks<boolean>("h.remoteConfig.getState().mcpAvailable"), (on) => on, "the configuration");
  return app;
}
