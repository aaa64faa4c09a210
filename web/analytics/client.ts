import type { PostHog } from "posthog-js/no-external";
import { analyticsHost, analyticsProjectKey } from "./config";
import { afterFirstPaint } from "../shell/afterFirstPaint";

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

// The library is fetched after the page's first paint, so that it never holds up the start.
// Calls made before then wait, in their order, and run once it has started.
export function posthogClient(
  key: string = analyticsProjectKey,
  host: string = analyticsHost,
  library: Library = loadLibrary,
  later: (work: () => void) => void = afterFirstPaint,
): AnalyticsClient {
  let instance: PostHog | null = null;
  const pending: ((posthog: PostHog) => void)[] = [];
  const call = (action: (posthog: PostHog) => void): void => {
    if (instance) action(instance);
    else pending.push(action);
  };
  return {
    start(onLoaded) {
      if (!key) return false;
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
          .catch((error: unknown) => console.warn("Analys: klienten kunde inte laddas:", error));
      });
      return true;
    },
    capture: (event, properties) => call((posthog) => void posthog.capture(event, properties)),
    register: (properties) => call((posthog) => posthog.register(properties)),
    identify: (distinctId) => call((posthog) => posthog.identify(distinctId)),
    reset: () => call((posthog) => posthog.reset()),
  };
}
