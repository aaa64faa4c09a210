import { useEffect } from "react";
import { syncMcpSession } from "../cloud/syncMcpSession";

// Places in the root's start-up order for work that later parts of the interface bring: each
// hook is called where its work must start and does nothing until that work exists.

export { useRecordingRecovery } from "../recording/useRecovery";
export { useCloudChunkStreaming } from "../recording/useCloudChunkStreaming";
export { useLiveSpeakerNaming } from "../recording/useLiveSpeakerNaming";
export { useLiveSpeakerSeparation } from "../recording/useLiveSpeakerSeparation";
// "mcp-session.json" follows sign-in and the access setting from start to the page's end.
export function useAssistantSessionSync(): void {
  useEffect(() => syncMcpSession(), []);
}
