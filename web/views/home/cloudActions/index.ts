// The home view's cloud actions: re-transcription, minutes, and the following of a cloud job.
export { retranscribe, retranscribeItems, type RetranscribeItem } from "./retranscribe";
export { createMinutes } from "./createMinutes";
export { reportAnalysisError } from "./reportAnalysisError";
export { useFollowCloudJob } from "./useFollowCloudJob";
