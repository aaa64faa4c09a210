import { lazy } from "react";

// The views are chunks of their own, behind the start gate. The home view, shown first, is
// fetched at once, while the gate asks the cloud service; the others when first opened.
const homeView = import("../views/HomeView");

export const HomeView = lazy(() =>
  homeView.catch(() => import("../views/HomeView")).then((m) => ({ default: m.HomeView })),
);
export const RecordingsView = lazy(() => import("../views/RecordingsView").then((m) => ({ default: m.RecordingsView })));
export const SettingsView = lazy(() => import("../views/SettingsView").then((m) => ({ default: m.SettingsView })));
