import type { ReactNode } from "react";

// The 80-px cell at the top of a pane. In a narrow window its title gives way (it truncates, the
// buttons keep their size), so that the buttons are not pushed over the next pane.
export function PaneHeader({ pane, children }: { pane: "transcript" | "protocol"; children: ReactNode }) {
  return (
    <header data-panel-header={pane} className="flex h-20 shrink-0 items-center gap-2 border-b border-line px-6">
      {children}
    </header>
  );
}
