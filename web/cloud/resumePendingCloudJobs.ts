// Asynchronous jobs of a former run, taken up after sign-in: each is waited for and stored on
// its own recording, one after another, without a new upload.
import { toast } from "sonner";
import { useAuthStore } from "../stores/useAuthStore";
import { cloudApiBase } from "./apiBase";
import { takeOnScreenOwner } from "../stores/shownRecording";
import { planResume } from "./pendingJobs";
import { saveCloudJobResult } from "./saveCloudJobResult";
import { awaitCloudJob } from "./uploadJob";
import { claimCloudJob, releaseCloudJob, usePendingCloudJobsStore } from "./usePendingCloudJobsStore";

export const RESUMED_JOB_SAVED_TEXT = "Ett molnjobb som pågick när appen stängdes är klart och sparat på mötet.";

export async function resumePendingCloudJobs(now: number = Date.now()): Promise<number> {
  const userId = useAuthStore.getState().userId;
  if (!userId) return 0;
  const store = usePendingCloudJobsStore.getState();
  const plan = planResume(store.jobs, userId, now);
  for (const entry of plan.drop) store.finish(entry.recordingId, entry.purpose);
  let claimed = 0;
  for (const entry of plan.resume) {
    if (!claimCloudJob(entry.recordingId, entry.purpose)) continue;
    claimed += 1;
    try {
      const context = { recordingId: entry.recordingId, purpose: entry.purpose };
      const job = await awaitCloudJob(entry.jobId, context, cloudApiBase());
      // The view changes only while the meeting shown as the result comes is this one.
      await saveCloudJobResult(job, entry.recordingId, takeOnScreenOwner(entry.recordingId));
      toast.success(RESUMED_JOB_SAVED_TEXT);
    } catch (error) {
      console.warn("Ett återupptaget molnjobb kunde inte slutföras:", error);
    } finally {
      releaseCloudJob(entry.recordingId, entry.purpose);
    }
  }
  return claimed;
}
