import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { Home, Mic, Settings, type LucideIcon } from "lucide-react";
import { AccountMenu } from "./account/AccountMenu";

// The table of views: the sidebar, the lazily loaded views and the current view are built from
// it. The views are chunks of their own, behind the start gate. The home view, shown first, is
// fetched at once, while the gate asks the cloud service; the others when first opened.
const homeView = import("../views/HomeView");

const HomeViewChunk = lazy(() =>
  homeView.catch(() => import("../views/HomeView")).then((m) => ({ default: m.DashboardView })),
);
const RecordingsView = lazy(() => import("../views/RecordingsView").then((m) => ({ default: m.RecordingsView })));
const SettingsView = lazy(() => import("../views/SettingsView").then((m) => ({ default: m.SettingsView })));

function HomeWithAccount() {
  return <HomeViewChunk accountMenu={<AccountMenu />} />;
}

export type AppView = "dashboard" | "recordings" | "settings";

// What the shell hands every view.
export interface ViewProps {
  onViewChange(view: AppView): void;
}

export interface ViewEntry {
  view: AppView;
  label: string;
  icon: LucideIcon;
  Component: ComponentType<ViewProps> | LazyExoticComponent<ComponentType<ViewProps>>;
}

export const viewTable: readonly ViewEntry[] = [
  { view: "dashboard", label: "Hem", icon: Home, Component: HomeWithAccount },
  { view: "recordings", label: "Inspelningar", icon: Mic, Component: RecordingsView },
  { view: "settings", label: "Inställningar", icon: Settings, Component: SettingsView },
];

export const firstView: AppView = "dashboard";

export function viewEntry(view: AppView): ViewEntry {
  return viewTable.find((entry) => entry.view === view) ?? viewTable[0]!;
}
