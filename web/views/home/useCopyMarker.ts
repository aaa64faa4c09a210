import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { telemetryEvents } from "../../analytics/telemetry";
import { copyText } from "../transcriptActions";

export type CopyTarget = "transcript" | "summary" | "decisions" | "actions";

export const COPIED_MS = 2_000;

// Copying from the view: the button that asked shows a check mark for two seconds.
export function useCopyMarker() {
  const [copied, setCopied] = useState<CopyTarget | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const copy = useCallback(async (text: string, which: CopyTarget, button?: HTMLElement | null) => {
    if (text === "") return;
    try {
      await copyText(text);
    } catch (error) {
      console.error("Kopiering misslyckades:", error);
      toast.error("Kunde inte kopiera. Markera texten och kopiera den själv.");
      return;
    }
    button?.blur();
    setCopied(which);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
    if (which === "transcript") telemetryEvents.transcriptCopied();
  }, []);

  return { copied, copy };
}
