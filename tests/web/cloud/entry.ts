// The interface's logic modules, bundled for the browser and reachable from tests as window.vt.
import * as analyze from "../../../web/cloud/analyze";
import * as api from "../../../web/cloud/api";
import * as speakerMap from "../../../web/cloud/speakerMap";
import * as uploadJob from "../../../web/cloud/uploadJob";
import { resumePendingCloudJobs } from "../../../web/cloud/resumePendingCloudJobs";
import { usePendingCloudJobsStore } from "../../../web/cloud/usePendingCloudJobsStore";
import { useRemoteConfigStore } from "../../../web/stores/remoteConfigStore";
import * as telemetry from "../../../web/analytics/telemetry";
import { followAnalyticsIdentity } from "../../../web/analytics/identity";
import * as signInIntent from "../../../web/stores/signInIntent";
import { useAppStore } from "../../../web/stores/useAppStore";
import { useAuthStore } from "../../../web/stores/useAuthStore";
import { useSettingsStore } from "../../../web/stores/useSettingsStore";
import { useTranscriptionStore } from "../../../web/stores/useTranscriptionStore";
import * as transcriptText from "../../../web/transcript/transcriptText";

export interface Settled {
  ok: boolean;
  value?: unknown;
  error?: { name: string; message: string; status?: unknown; detail?: unknown; conflict?: unknown; isTypeError: boolean };
  ms: number;
}

// Runs an operation and reports its outcome as plain data, errors included.
async function settle(run: () => Promise<unknown>): Promise<Settled> {
  const started = performance.now();
  try {
    const value = await run();
    return { ok: true, value, ms: performance.now() - started };
  } catch (error) {
    const e = error as Record<string, unknown>;
    return {
      ok: false,
      error: {
        name: String(e?.name ?? typeof error),
        message: String(e?.message ?? error),
        status: e?.status,
        detail: e?.detail,
        conflict: e?.conflict,
        isTypeError: error instanceof TypeError,
      },
      ms: performance.now() - started,
    };
  }
}

const vt = {
  analyze,
  api,
  speakerMap,
  uploadJob,
  resumePendingCloudJobs,
  telemetry,
  followAnalyticsIdentity,
  signInIntent,
  transcriptText,
  stores: { useAppStore, useAuthStore, useSettingsStore, useTranscriptionStore, usePendingCloudJobsStore, useRemoteConfigStore },
  settle,
};

declare global {
  interface Window {
    vt: typeof vt;
  }
}

window.vt = vt;
