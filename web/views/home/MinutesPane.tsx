import { Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import { PaneHeader } from "../panes/PaneHeader";
import { PanelCollapseButton } from "../panes/PanelCollapseButton";
import { MinutesCard, type MinutesCardProps } from "./MinutesCard";

export function MinutesHeader({ accountMenu }: { accountMenu?: ReactNode }) {
  return (
    <PaneHeader pane="protocol">
      <Sparkles size={16} className="shrink-0 text-ink-soft" aria-hidden="true" />
      <h2 className="min-w-0 truncate text-xs font-semibold uppercase tracking-widest text-ink-soft">Protokoll</h2>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <PanelCollapseButton pane="protocol" />
        {accountMenu}
      </div>
    </PaneHeader>
  );
}

export function MinutesBody(props: MinutesCardProps) {
  return (
    <div className="min-h-0 flex-1 overflow-y-auto p-6" data-testid="minutes-body">
      <MinutesCard {...props} />
    </div>
  );
}
