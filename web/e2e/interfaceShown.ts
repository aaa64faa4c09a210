// In the test build only: once the interface behind the gate has been painted, a note to the
// cloud address's control path (which the fake service ignores) with the page's own timeline,
// for the benchmarks that listen there. A module of its own, so that it is running
// before the interface opens.
import { defaultBackendUrl } from "../stores/constants";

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

function noteInterfaceShown(): void {
  const note = (): void => {
    performance.mark("vokt: sidebar in the document");
    requestAnimationFrame(() => {
      performance.mark("vokt: first frame");
      requestAnimationFrame(async () => {
        performance.mark("vokt: two frames later");
        // A benchmark that started the program without WebDriver answers with the address of
        // its script channel; any other listener's answer (or none) leaves it at the note.
        fetch(new URL("/__control/interface-shown", defaultBackendUrl), {
          method: "POST",
          body: JSON.stringify(startTimeline()),
        })
          .then(async (response) => {
            if (!(response.headers.get("Content-Type") ?? "").includes("json")) return;
            const answer = (await response.json()) as { scriptChannel?: unknown } | null;
            if (typeof answer?.scriptChannel !== "string") return;
            const { runChannelScripts } = await import("./scriptChannel");
            await runChannelScripts(new URL(answer.scriptChannel, defaultBackendUrl));
          })
          .catch(() => undefined);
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

noteInterfaceShown();
