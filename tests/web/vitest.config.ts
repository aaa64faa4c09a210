import { defineConfig } from "vitest/config";

// Browser and service tests: Debian's chromium driven by playwright-core, the fake native side
// and the fake cloud service, all on 127.0.0.1.
export default defineConfig({
  test: {
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    setupFiles: ["./browser/closeBrowserAfterFile.ts"],
  },
});
