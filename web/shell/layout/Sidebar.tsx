import { useState } from "react";
import { PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { clampSidebarWidth, SIDEBAR_COLLAPSED_PX } from "../../stores/panelLayout";
import { usePanelLayoutStore } from "../../stores/panelLayoutStore";
import { Button } from "../../ui/Button";
import { cn } from "../../ui/cn";
import { SidebarResizer } from "./SidebarResizer";

import { viewTable, type AppView } from "../viewTable";

export type { AppView };

export interface SidebarProps {
  currentView: AppView;
  onViewChange(view: AppView): void;
}

export function Sidebar({ currentView, onViewChange }: SidebarProps) {
  const collapsed = usePanelLayoutStore((s) => s.sidebarCollapsed);
  const width = usePanelLayoutStore((s) => s.sidebarWidth);
  const toggleSidebar = usePanelLayoutStore((s) => s.toggleSidebar);
  const [dragging, setDragging] = useState(false);
  const [element, setElement] = useState<HTMLElement | null>(null);
  const toggleLabel = collapsed ? "Fäll ut menyn" : "Fäll ihop menyn";
  const ToggleIcon = collapsed ? PanelLeftOpen : PanelLeftClose;

  return (
    <aside
      id="app-sidebar"
      ref={setElement}
      data-state={collapsed ? "collapsed" : "expanded"}
      style={{ width: collapsed ? SIDEBAR_COLLAPSED_PX : clampSidebarWidth(width) }}
      className={cn(
        "relative flex h-full shrink-0 flex-col border-r bg-paper/80 backdrop-blur-md",
        !dragging && "transition-[width] duration-200",
      )}
    >
      <div
        className={cn("flex h-20 shrink-0 items-center border-b px-3", collapsed ? "justify-center" : "justify-end")}
      >
        <Button
          variant="ghost"
          size="icon"
          className="h-8 w-8 rounded-full"
          aria-label={toggleLabel}
          title={toggleLabel}
          aria-expanded={!collapsed}
          aria-controls="app-sidebar"
          onClick={(event) => {
            event.currentTarget.blur();
            toggleSidebar();
          }}
        >
          <ToggleIcon />
        </Button>
      </div>
      <nav className={cn("mt-4 flex flex-col gap-2", collapsed ? "mx-2" : "mx-4")}>
        {viewTable.map(({ view, label, icon: Icon }) => {
          const current = view === currentView;
          return (
            <Button
              key={view}
              variant={current ? "secondary" : "ghost"}
              aria-current={current ? "page" : undefined}
              aria-label={collapsed ? label : undefined}
              title={collapsed ? label : undefined}
              className={cn("w-full", collapsed ? "justify-center px-0" : "justify-start")}
              onClick={() => onViewChange(view)}
            >
              <Icon />
              {!collapsed && <span>{label}</span>}
            </Button>
          );
        })}
      </nav>
      {!collapsed && <SidebarResizer sidebar={element} onDraggingChange={setDragging} />}
    </aside>
  );
}
