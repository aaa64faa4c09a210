// A cloud job that separated the speakers again numbers them anew: the names given to the earlier
// separation's numbers no longer belong to anyone, so they go, and the job's speakers are
// identified again. Only for the view that shows the job's recording.
import { dropNumberedSpeakers } from "../../../cloud/speakerMap";
import type { Job } from "../../../cloud/types";
import { useHomeViewStore } from "../homeViewStore";
import { identifySpeakersInView } from "./identifySpeakersInView";
import { jobTurns } from "./namingTurns";

export function nameJobSpeakersAnew(job: Job, failureText: string): void {
  const view = useHomeViewStore.getState();
  const names = dropNumberedSpeakers(view.names);
  const autoKeys = view.autoKeys.filter((key) => Object.hasOwn(names, key));
  view.setNames(names);
  view.setAutoKeys(autoKeys);
  void identifySpeakersInView(jobTurns(job), view.participants, names, autoKeys, true).catch((error: unknown) =>
    console.error(failureText, error),
  );
}
