// The home view's entry, a chunk of its own ("home-view") that the view table loads.
export { DashboardView } from "./home/DashboardView";
