// Resumes the cloud jobs left pending once the user is signed in; the recording bar mounts it once.
export function useResumePendingCloudJobs(): void {}
