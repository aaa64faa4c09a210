// The start-up recovery of recordings that never finished, run once by the root.
import { useEffect } from "react";
import { toast } from "sonner";
import { callNative } from "../native/commands";
import { emitPageEvent } from "../native/events";
import { leftoverMarker } from "./pageMarker";
import { recoverRecordings } from "./recovery";
import { pageCapture, pageLog } from "./pageCapture";

let started = false;

export function useRecovery(): void {
  useEffect(() => {
    if (started) return;
    started = true;
    void recoverRecordings({
      leftoverMarker,
      recover: (marker) => callNative("recover_recordings", { marker }),
      inform: (text, duration) => void toast.info(text, { duration }),
      announce: () => void emitPageEvent("recordings-recovered", null).catch(() => undefined),
      capture: pageCapture,
      log: pageLog,
    });
  }, []);
}

// The root's name for it.
export const useRecordingRecovery = useRecovery;
