// Keyboard reloads and the web view's own context menu belong to a browser, not to this window.

export function isReloadKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  if (event.key === "F5") return true;
  return (event.key === "r" || event.key === "R") && (event.ctrlKey || event.metaKey);
}

const textInputTypes = new Set(["", "text", "search", "email", "url", "tel", "password", "number"]);

export function allowsContextMenu(target: EventTarget | null, selectedText: string): boolean {
  if (selectedText !== "") return true;
  if (!(target instanceof Element)) return false;
  const element = target.closest("input, textarea, [contenteditable]");
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return textInputTypes.has(element.type.toLowerCase());
  const editable = element.getAttribute("contenteditable");
  return editable === "" || editable === "true";
}

let installed = false;

export function installPageGuards(): void {
  if (installed) return;
  installed = true;
  window.addEventListener(
    "keydown",
    (event) => {
      if (!isReloadKey(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    { capture: true },
  );
  window.addEventListener("contextmenu", (event) => {
    if (!allowsContextMenu(event.target, window.getSelection()?.toString() ?? "")) event.preventDefault();
  });
}
