import { useMemo } from "react";
import { useAppStore } from "../../stores/useAppStore";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { useTranscriptionStore } from "../../stores/useTranscriptionStore";
import { deriveHome, type HomeDerived, type HomeInput } from "./homeDerived";
import { useHomeViewStore } from "./homeViewStore";

function inputNow(): HomeInput {
  const view = useHomeViewStore.getState();
  return {
    activeJob: useAppStore.getState().activeJob,
    segments: useTranscriptionStore.getState().segments,
    transcriptSource: view.transcriptSource,
    names: view.names,
    pauseBreakMs: useSettingsStore.getState().pauseBreakMs,
  };
}

// The derived values as they are now, for actions that run outside a render.
export function readHomeDerived(): HomeDerived {
  return deriveHome(inputNow());
}

export function useHomeDerived(): HomeDerived {
  const activeJob = useAppStore((s) => s.activeJob);
  const segments = useTranscriptionStore((s) => s.segments);
  const transcriptSource = useHomeViewStore((s) => s.transcriptSource);
  const names = useHomeViewStore((s) => s.names);
  const pauseBreakMs = useSettingsStore((s) => s.pauseBreakMs);
  return useMemo(
    () => deriveHome({ activeJob, segments, transcriptSource, names, pauseBreakMs }),
    [activeJob, segments, transcriptSource, names, pauseBreakMs],
  );
}
