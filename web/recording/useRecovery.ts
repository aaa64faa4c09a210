// The start-up recovery of recordings that never finished, run once by the root.
import { useEffect } from "react";
import { toast } from "sonner";
import { callNative } from "../native/commands";
import { emitPageEvent } from "../native/events";
import { leftoverMarker } from "./pageMarker";
import { recoverRecordings, type RecoverySurroundings } from "./recovery";
import { pageCapture, pageLog } from "./pageCapture";

// The recovery of one page: the first `start` runs it, later ones (a remounted root) do nothing.
export function createRecoveryStart(deps: RecoverySurroundings): { start(): void } {
  let started = false;
  return {
    start() {
      if (started) return;
      started = true;
      void recoverRecordings(deps);
    },
  };
}

const pageRecovery = createRecoveryStart({
  leftoverMarker,
  recover: (marker) => callNative("recover_recordings", { marker }),
  inform: (text, duration) => void toast.info(text, { duration }),
  announce: () => void emitPageEvent("recordings-recovered", null).catch(() => undefined),
  capture: pageCapture,
  log: pageLog,
});

export function useRecovery(): void {
  useEffect(() => pageRecovery.start(), []);
}

// The root's name for it.
export const useRecordingRecovery = useRecovery;
