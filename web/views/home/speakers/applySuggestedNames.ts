// Names the service suggested join the view's latest names, a name the user gave staying, and
// are stored for the recording the owner holds.
import { applySpeakerNaming, type AutoSource } from "../../../cloud/speakerMap";
import type { Naming } from "../../../cloud/types";
import { useHomeViewStore } from "../homeViewStore";
import type { ViewOwner } from "../viewOwner";
import { persistSpeakerData } from "./persistSpeakerData";

export interface SuggestedNamesOutcome {
  applied: number;
  groupsApplied: number;
}

export async function applySuggestedNames(
  naming: Naming,
  source: AutoSource,
  owner: ViewOwner,
): Promise<SuggestedNamesOutcome> {
  const view = useHomeViewStore.getState();
  const { data, applied, groupsApplied } = applySpeakerNaming(
    { map: view.names, participants: view.participants, auto: view.autoKeys, auto_source: view.autoSources },
    naming,
    source,
  );
  if (applied === 0) return { applied, groupsApplied };
  view.setSpeakerData({
    names: data.map,
    participants: data.participants,
    autoKeys: data.auto,
    autoSources: data.auto_source ?? {},
  });
  await persistSpeakerData(data.map, data.participants, data.auto, owner);
  return { applied, groupsApplied };
}
