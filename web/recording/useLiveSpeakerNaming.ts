import { useEffect } from "react";
import { identifySpeakerNames } from "../cloud/speakerMap";
import { useAppStore } from "../stores/useAppStore";
import { getToken } from "../stores/useAuthStore";
import { systemClock, type Clock } from "./clock";
import { LiveNamingRunner } from "./liveNamingRunner";
import { captureLive, liveInputs, logLive, runningOwner } from "./liveSurroundings";
import { isLiveNamingAllowed } from "./recordingConditions";
import type { RecordingOwners } from "./recordingOwners";
import { getRecordingSession } from "./recordingSession";

// Live naming over the stores: asks about the running owner's list, merges into the live
// speaker map.
export function createLiveNaming({ owners, clock = systemClock }: { owners: RecordingOwners; clock?: Clock }) {
  return new LiveNamingRunner({
    isAllowed: () => isLiveNamingAllowed(liveInputs()),
    runningOwner: () => runningOwner(owners),
    getToken,
    identify: (segments, token) => identifySpeakerNames(segments, [], token),
    getNames: () => {
      const app = useAppStore.getState();
      return { map: app.liveSpeakerMap, autoKeys: app.liveAutoKeys };
    },
    setNames: ({ map, autoKeys }) => {
      const app = useAppStore.getState();
      app.setLiveSpeakerMap(map);
      app.setLiveAutoKeys(autoKeys);
    },
    capture: captureLive,
    log: logLive,
    clock,
  });
}

// Runs once in the root: every 90 s from mount.
export function useLiveSpeakerNaming(): void {
  useEffect(() => createLiveNaming({ owners: getRecordingSession().owners }).schedule(), []);
}
