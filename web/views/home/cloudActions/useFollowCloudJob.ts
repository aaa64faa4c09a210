import { useEffect } from "react";
import { useAppStore } from "../../../stores/useAppStore";
import { takeViewOwner } from "../viewOwner";
import { followCloudJob } from "./followCloudJob";

// Follows the cloud job of the shown recording while the view is mounted; a new job or another
// recording shown starts a new follower.
export function useFollowCloudJob(): void {
  const recordingId = useAppStore((s) => s.activeJob?.id ?? null);
  const jobId = useAppStore((s) => s.uploadedJobId);
  useEffect(() => {
    if (recordingId === null || jobId === null) return;
    return followCloudJob({ recordingId, jobId, owner: takeViewOwner() });
  }, [recordingId, jobId]);
}
