import { useEffect, useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { cn } from "../ui/cn";
import { focusRing } from "../ui/Button";
import * as windowControls from "./windowControls";

// The ring is drawn inside the button, so the bar's edges do not cut it off.
const button = cn(
  "flex h-full w-12 items-center justify-center text-ink-soft transition-colors hover:bg-line",
  focusRing,
  "focus-visible:ring-inset focus-visible:ring-offset-0",
);

function ignore(error: unknown) {
  console.error(error);
}

// Minimise, maximise or restore, and close: shown only when the window has no system decorations.
export function WindowButtons() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const ask = () => {
      windowControls
        .isMaximized()
        .then((answer) => live && setMaximized(answer === true))
        .catch(ignore);
    };
    ask();
    window.addEventListener("resize", ask);
    return () => {
      live = false;
      window.removeEventListener("resize", ask);
    };
  }, []);

  return (
    <div className="flex h-full">
      <button
        type="button"
        className={button}
        aria-label="Minimera"
        title="Minimera"
        onClick={() => windowControls.minimize().catch(ignore)}
      >
        <Minus size={16} />
      </button>
      <button
        type="button"
        className={button}
        aria-label={maximized ? "Återställ" : "Maximera"}
        title={maximized ? "Återställ" : "Maximera"}
        onClick={() => windowControls.toggleMaximize().catch(ignore)}
      >
        {maximized ? <Copy size={14} /> : <Square size={14} />}
      </button>
      <button
        type="button"
        className={`${button} hover:bg-red-600 hover:text-white`}
        aria-label="Stäng"
        title="Stäng"
        onClick={() => windowControls.close().catch(ignore)}
      >
        <X size={16} />
      </button>
    </div>
  );
}
