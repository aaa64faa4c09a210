import { useEffect, useState, type MouseEvent } from "react";
import { Mic } from "lucide-react";
import { isMacintosh } from "./platform";
import { WindowButtons } from "./WindowButtons";
import * as windowControls from "./windowControls";
import { installCloseGuard } from "./closeGuard";
import { installPageGuards } from "./pageGuards";

// Pressing the primary button on the bar (not on one of its buttons) lets the shell move the window.
function dragWindow(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
  windowControls.startDragging().catch(console.error);
}

// The window's own title bar: the product's mark at the left and, when the window has no system
// decorations, the window buttons at the right. It takes pointer presses even while a dialog holds
// the rest of the page, so the window can always be moved, minimised and closed.
export function TitleBar() {
  const mac = isMacintosh();
  const [decorated, setDecorated] = useState(mac);

  useEffect(() => {
    installCloseGuard();
    installPageGuards();
    let live = true;
    windowControls
      .isDecorated()
      .then((answer) => live && setDecorated(answer === true))
      .catch(console.error);
    return () => {
      live = false;
    };
  }, []);

  return (
    <header
      data-drag-region=""
      onMouseDown={dragWindow}
      className="pointer-events-auto flex h-9 shrink-0 select-none items-center justify-between border-b bg-paper-dim"
    >
      {mac ? (
        <div className={decorated ? "w-20" : "w-0"} />
      ) : (
        <div className="flex items-center gap-2 px-3 text-ink">
          <Mic size={16} className="text-brand" aria-hidden="true" />
          <span className="font-bold">Vokt</span>
        </div>
      )}
      {!decorated && <WindowButtons />}
    </header>
  );
}
