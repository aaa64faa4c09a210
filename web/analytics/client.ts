import type { PostHog } from "posthog-js/no-external";
import { analyticsHost, analyticsProjectKey } from "./config";
import { afterFirstPaint } from "../lib/afterFirstPaint";

// What the interface needs of an analytics client; tests put a recorder in its place.
export interface AnalyticsClient {
  start(onLoaded: () => void): boolean;
  capture(event: string, properties: Record<string, unknown>): void;
  register(properties: Record<string, unknown>): void;
  identify(distinctId: string): void;
  reset(): void;
}

type Library = () => Promise<PostHog>;

const loadLibrary: Library = () => import("./posthogLibrary").then((module) => module.default);

let loaded: PostHog | null = null;

// The analytics library once it has been fetched and started; null before.
export function startedPosthog(): PostHog | null {
  return loaded;
}

// Calls that wait for the library at the most; later ones are dropped (the first ones, which
// open the session, are the ones worth keeping).
const MAX_WAITING_CALLS = 500;

// The library is fetched after the page's first paint, so that it never holds up the start.
// Calls made before then wait, in their order, and run once it has started. Without a project
// key, or once the library could not be fetched, calls are dropped instead of kept for ever.
export function posthogClient(
  key: string = analyticsProjectKey,
  host: string = analyticsHost,
  library: Library = loadLibrary,
  later: (work: () => void) => void = afterFirstPaint,
): AnalyticsClient {
  let instance: PostHog | null = null;
  let off = false;
  const pending: ((posthog: PostHog) => void)[] = [];
  const call = (action: (posthog: PostHog) => void): void => {
    if (instance) action(instance);
    else if (!off && pending.length < MAX_WAITING_CALLS) pending.push(action);
  };
  const turnOff = (): void => {
    off = true;
    pending.length = 0;
  };
  return {
    start(onLoaded) {
      if (!key) {
        turnOff();
        return false;
      }
      later(() => {
        library()
          .then((posthog) => {
            posthog.init(key, {
              api_host: host,
              persistence: "localStorage",
              autocapture: false,
              capture_pageview: false,
              capture_pageleave: false,
              capture_dead_clicks: false,
              capture_heatmaps: false,
              capture_performance: false,
              capture_exceptions: false,
              // Scroll depth is only sent with page views, which are off; measuring it reads the
              // layout on every scroll of every list.
              disable_scroll_properties: true,
              rageclick: false,
              disable_session_recording: true,
              disable_surveys: true,
              disable_product_tours: true,
              disable_conversations: true,
              disable_web_experiments: true,
              disable_external_dependency_loading: true,
              advanced_disable_flags: true,
              save_referrer: false,
              loaded: () => {
                instance = posthog;
                loaded = posthog;
                for (const action of pending.splice(0)) action(posthog);
                onLoaded();
              },
            });
          })
          .catch((error: unknown) => {
            turnOff();
            console.warn("Analys: klienten kunde inte laddas:", error);
          });
      });
      return true;
    },
    capture: (event, properties) => call((posthog) => void posthog.capture(event, properties)),
    register: (properties) => call((posthog) => posthog.register(properties)),
    identify: (distinctId) => call((posthog) => posthog.identify(distinctId)),
    reset: () => call((posthog) => posthog.reset()),
  };
}
