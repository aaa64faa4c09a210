// Handles for the real-window tests, present only in the test build's bundle (mode "e2e"): the
// stores as the page holds them, and the export dialog, which no view opens yet.
import { createRoot, type Root } from "react-dom/client";
import { ExportDialog } from "../export/ExportDialog";
import { hasAnalysis, hasTranscript, loadExportMeetings } from "../export/exportSource";
import { invoke } from "../native/bridge";
import { defaultBackendUrl } from "../stores/constants";
import { usePanelLayoutStore } from "../stores/panelLayoutStore";
import type { Recording } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";

let exportRoot: Root | null = null;

function closeExport(): void {
  exportRoot?.unmount();
  exportRoot = null;
  document.getElementById("e2e-export")?.remove();
}

// Opens the export dialog for the library recordings with these ids, as a view would.
async function openExport(ids: number[]): Promise<void> {
  closeExport();
  const chosen = (await invoke<Recording[]>("get_recordings")).filter((r) => ids.includes(r.id));
  const host = document.createElement("div");
  host.id = "e2e-export";
  document.body.appendChild(host);
  exportRoot = createRoot(host);
  exportRoot.render(
    <ExportDialog
      isOpen
      onClose={closeExport}
      scope="e2e"
      count={chosen.length}
      transcriptCount={chosen.filter(hasTranscript).length}
      analysisCount={chosen.filter(hasAnalysis).length}
      loadMeetings={() => loadExportMeetings(chosen, useSettingsStore.getState().pauseBreakMs)}
    />,
  );
}

const hooks = {
  settings: useSettingsStore,
  auth: useAuthStore,
  app: useAppStore,
  layout: usePanelLayoutStore,
  openExport,
};

declare global {
  interface Window {
    __voktE2e?: typeof hooks;
  }
}

window.__voktE2e = hooks;
performance.mark("vokt: test hooks run");

// Where the page's start went, in wall-clock milliseconds (the benchmark lines them up with
// its exec): the navigation, each fetched file, the page's own marks and the first paints.
function startTimeline(): { origin: number; now: number; entries: { name: string; start: number; end: number }[] } {
  const entries: { name: string; start: number; end: number }[] = [];
  for (const e of performance.getEntries()) {
    if (e.entryType === "navigation") {
      const n = e as PerformanceNavigationTiming;
      entries.push({ name: "page fetched", start: n.fetchStart, end: n.responseEnd });
      entries.push({ name: "page parsed (DOM interactive)", start: n.responseEnd, end: n.domInteractive });
      entries.push({ name: "page loaded (load event)", start: n.domInteractive, end: n.loadEventEnd });
    } else if (e.entryType === "resource") {
      const r = e as PerformanceResourceTiming;
      entries.push({ name: r.name.replace(location.origin, ""), start: r.startTime, end: r.responseEnd });
    } else if (e.entryType === "mark" || e.entryType === "paint") {
      entries.push({ name: e.name, start: e.startTime, end: e.startTime });
    }
  }
  return { origin: performance.timeOrigin, now: performance.now(), entries };
}

// Once the interface behind the gate has been painted, a note to the cloud address's control
// path (which the fake service ignores), for the start-up benchmark that listens there.
function noteInterfaceShown(): void {
  const note = (): void => {
    performance.mark("vokt: sidebar in the document");
    requestAnimationFrame(() => {
      performance.mark("vokt: first frame");
      requestAnimationFrame(async () => {
        performance.mark("vokt: two frames later");
        stopLag = true;
        fetch(new URL("/__control/interface-shown", defaultBackendUrl), {
          method: "POST",
          mode: "no-cors",
          body: JSON.stringify(startTimeline()),
        }).catch(() => undefined);
      });
    });
  };
  if (document.getElementById("app-sidebar")) return note();
  const observer = new MutationObserver(() => {
    if (!document.getElementById("app-sidebar")) return;
    observer.disconnect();
    note();
  });
  observer.observe(document.body, { childList: true, subtree: true });
}

let stopLag = false;
let lastTick = performance.now();
const tick = (): void => {
  const now = performance.now();
  if (now - lastTick > 30) performance.mark(`vokt: main thread busy ${(now - lastTick).toFixed(0)} ms until`);
  lastTick = now;
  if (!stopLag) setTimeout(tick, 0);
};
tick();
noteInterfaceShown();
