// Build settings of the analytics client. Without a project key the client is never started
// and nothing is sent.
export const analyticsProjectKey: string = (import.meta.env.VITE_VOKT_ANALYTICS_KEY as string | undefined) ?? "";
export const analyticsHost: string =
  (import.meta.env.VITE_VOKT_ANALYTICS_HOST as string | undefined) || "https://eu.i.posthog.com";
