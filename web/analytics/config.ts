// Build settings of the analytics client: the project key (VITE_VOKT_ANALYTICS_KEY) and the
// service host (VITE_VOKT_ANALYTICS_HOST). A build that sets no key gets the product's own; a
// build that sets it empty never starts the client, and nothing is sent.
export const defaultAnalyticsKey = "ZrT8wq2KvLm9XbN4cYd7HsP3jFg6QaE1oUi5RtW0kMnB2xV";
export const defaultAnalyticsHost = "https://eu.i.posthog.com";

export interface AnalyticsSettings {
  key: string;
  host: string;
}

export function analyticsSettings(env: Record<string, unknown>): AnalyticsSettings {
  const key = env.VITE_VOKT_ANALYTICS_KEY;
  const host = env.VITE_VOKT_ANALYTICS_HOST;
  return {
    key: typeof key === "string" ? key.trim() : defaultAnalyticsKey,
    host: typeof host === "string" && host.trim() !== "" ? host.trim() : defaultAnalyticsHost,
  };
}

const settings = analyticsSettings(import.meta.env);
export const analyticsProjectKey: string = settings.key;
export const analyticsHost: string = settings.host;
