// In the test build only: the start gate's screens as the page showed them, in their order, with
// the page's time of each, under window.__voktScreens. The log starts before the first render,
// so that a test can check a screen that was too brief for the driver to see.
export type GateScreen = "checking" | "update-required" | "interface";

declare global {
  interface Window {
    __voktScreens?: { screen: GateScreen; at: number }[];
  }
}

function shownScreen(): GateScreen | null {
  if (document.getElementById("app-sidebar")) return "interface";
  const text = document.getElementById("root")?.textContent ?? "";
  if (text.includes("Uppdatering krävs")) return "update-required";
  if (text.includes("Ansluter till Vokt...")) return "checking";
  return null;
}

export function startScreenLog(): void {
  const log: { screen: GateScreen; at: number }[] = [];
  window.__voktScreens = log;
  const look = (): void => {
    const screen = shownScreen();
    if (screen !== null && log.at(-1)?.screen !== screen) log.push({ screen, at: performance.now() });
  };
  new MutationObserver(look).observe(document.getElementById("root")!, {
    childList: true,
    subtree: true,
    characterData: true,
  });
}
