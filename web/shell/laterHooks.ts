// Places in the root's start-up order for work that later parts of the interface bring: each
// hook is called where its work must start and does nothing until that work exists.

export { useRecordingRecovery } from "../recording/useRecovery";
export { useCloudChunkStreaming } from "../recording/useCloudChunkStreaming";
export function useLiveSpeakerNaming(): void {}
export function useLiveSpeakerSeparation(): void {}
export function useAssistantSessionSync(): void {}
