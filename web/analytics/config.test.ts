import { describe, expect, it } from "vitest";
import { analyticsProjectKey, analyticsSettings, defaultAnalyticsHost, defaultAnalyticsKey } from "./config";

describe("analytics build settings", () => {
  it.each([
    ["nothing set: the product's key and host", {}, defaultAnalyticsKey, defaultAnalyticsHost],
    [
      "a build's own key and host",
      { VITE_VOKT_ANALYTICS_KEY: "phc_test", VITE_VOKT_ANALYTICS_HOST: "http://127.0.0.1:47610" },
      "phc_test",
      "http://127.0.0.1:47610",
    ],
    ["an empty key turns the client off", { VITE_VOKT_ANALYTICS_KEY: "" }, "", defaultAnalyticsHost],
    ["an empty host falls back", { VITE_VOKT_ANALYTICS_HOST: " " }, defaultAnalyticsKey, defaultAnalyticsHost],
  ])("%s", (_, env, key, host) => {
    expect(analyticsSettings(env)).toEqual({ key, host });
  });

  it("the unit tests run with a key of their own", () => {
    expect(analyticsProjectKey).toBe("phc_vokt_unit_tests");
  });
});
