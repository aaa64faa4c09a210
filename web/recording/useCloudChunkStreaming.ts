// The root's listener of "cloud-chunk-ready" for the life of the page: each chunk goes to the
// cloud under the recording it arrived for.
import { useEffect } from "react";
import { onNativeEvent, type UnlistenFn } from "../native/events";
import { getRecordingSession } from "./recordingSession";

export function useCloudChunkStreaming(): void {
  useEffect(() => {
    const session = getRecordingSession();
    const close = session.openStreaming();
    const streaming = session.streaming;
    let off: UnlistenFn | null = null;
    let live = true;
    onNativeEvent("cloud-chunk-ready", (payload) => streaming?.onChunk(payload)).then(
      (unlisten) => {
        if (live) off = unlisten;
        else unlisten();
      },
      (error: unknown) => console.warn("Kan inte lyssna på cloud-chunk-ready:", error),
    );
    return () => {
      live = false;
      off?.();
      close();
    };
  }, []);
}
