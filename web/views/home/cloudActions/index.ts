// The home view's cloud actions: re-transcription, minutes, and the following of a cloud job.
export { retranscribe, RETRANSCRIBE_TEXTS } from "./retranscribe";
export {
  retranscribeItems,
  useRetranscribeItems,
  RETRANSCRIBE_LABELS,
  type RetranscribeFacts,
  type RetranscribeItem,
} from "./retranscribeOffer";
export { createMinutes } from "./createMinutes";
export { reportAnalysisError } from "./reportAnalysisError";
export { useFollowCloudJob } from "./useFollowCloudJob";
