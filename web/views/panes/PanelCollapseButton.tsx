import { PanelLeftClose, PanelLeftOpen, PanelRightClose, PanelRightOpen, type LucideIcon } from "lucide-react";
import { paneLabels, type Pane } from "../../stores/panelLayout";
import { usePanelLayoutStore } from "../../stores/panelLayoutStore";
import { Button } from "../../ui/Button";

export function PanelCollapseButton({ pane }: { pane: Pane }) {
  const collapse = usePanelLayoutStore((s) => s.collapse);
  const label = `Fäll ihop ${paneLabels[pane].toLowerCase()}`;
  const Icon = pane === "transcript" ? PanelLeftClose : PanelRightClose;
  return (
    <Button
      variant="ghost"
      size="icon"
      className="h-7 w-7 rounded-full [&_svg]:size-3.5"
      aria-label={label}
      title={label}
      onClick={(event) => {
        event.currentTarget.blur();
        collapse(pane);
      }}
    >
      <Icon />
    </Button>
  );
}

// A folded pane: a narrow strip at its own edge that brings it back.
export function CollapsedPanelStrip({ pane, icon: Icon }: { pane: Pane; icon: LucideIcon }) {
  const expand = usePanelLayoutStore((s) => s.expand);
  const label = paneLabels[pane];
  const OpenIcon = pane === "transcript" ? PanelLeftOpen : PanelRightOpen;
  const show = `Visa ${label.toLowerCase()}`;
  return (
    <div
      className={
        pane === "transcript"
          ? "flex h-full w-12 shrink-0 flex-col border-r bg-white"
          : "flex h-full w-12 shrink-0 flex-col border-l bg-paper/60"
      }
    >
      <div className="flex h-20 shrink-0 items-center justify-center border-b">
        <Button
          variant="ghost"
          size="icon"
          className="h-8 w-8 rounded-full"
          aria-label={show}
          title={show}
          onClick={() => expand(pane)}
        >
          <OpenIcon />
        </Button>
      </div>
      <button
        type="button"
        tabIndex={-1}
        aria-hidden="true"
        onClick={() => expand(pane)}
        className="flex flex-1 flex-col items-center gap-3 pt-4 text-ink-muted hover:bg-paper-dim"
      >
        <Icon size={16} />
        <span className="text-xs uppercase tracking-widest [writing-mode:vertical-rl]">{label}</span>
      </button>
    </div>
  );
}
