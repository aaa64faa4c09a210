import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "tests/browser/**"],
    environment: "node",
    // The tests wait for events; a loaded machine may take long to deliver them.
    testTimeout: 60_000,
    // The tests' own analytics key, never the product's.
    env: { VITE_VOKT_ANALYTICS_KEY: "phc_vokt_unit_tests" },
  },
});
