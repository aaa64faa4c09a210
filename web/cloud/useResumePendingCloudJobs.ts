import { useEffect } from "react";
import { useAuthStore } from "../stores/useAuthStore";
import { resumePendingCloudJobs } from "./resumePendingCloudJobs";

// Takes up the jobs of a former run when mounted and whenever the signed-in user changes.
export function useResumePendingCloudJobs(): void {
  const isSignedIn = useAuthStore((s) => s.isSignedIn);
  const userId = useAuthStore((s) => s.userId);
  useEffect(() => {
    if (!isSignedIn || !userId) return;
    void resumePendingCloudJobs().catch((error: unknown) => console.warn("Molnjobben kunde inte återupptas:", error));
  }, [isSignedIn, userId]);
}
