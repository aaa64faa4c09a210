import posthog from "posthog-js/no-external";
import { analyticsHost, analyticsProjectKey } from "./config";

// What the interface needs of an analytics client; tests put a recorder in its place.
export interface AnalyticsClient {
  start(onLoaded: () => void): boolean;
  capture(event: string, properties: Record<string, unknown>): void;
  register(properties: Record<string, unknown>): void;
  identify(distinctId: string): void;
  reset(): void;
}

export function posthogClient(key: string = analyticsProjectKey, host: string = analyticsHost): AnalyticsClient {
  return {
    start(onLoaded) {
      if (!key) return false;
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
        loaded: () => onLoaded(),
      });
      return true;
    },
    capture: (event, properties) => void posthog.capture(event, properties),
    register: (properties) => posthog.register(properties),
    identify: (distinctId) => posthog.identify(distinctId),
    reset: () => posthog.reset(),
  };
}
