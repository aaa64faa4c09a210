// The set-up every after-stop test file shares: one build prepared for the whole file, and the
// page a test opens in a cloud mode, closed after each test.
import { afterAll, afterEach, beforeAll } from "vitest";
import { prepareAfterStop, type AfterStopApp, type PreparedBuild } from "./afterStopApp.ts";
import { openInCloudMode, type CloudSetup } from "./cloudSetup.ts";

export interface AfterStopSuite {
  readonly prepared: PreparedBuild;
  // The page the running test opened last.
  readonly app: AfterStopApp;
  open(setup: CloudSetup): Promise<AfterStopApp>;
}

export function afterStopSuite(): AfterStopSuite {
  let prepared: PreparedBuild | undefined;
  let app: AfterStopApp | undefined;
  beforeAll(async () => {
    prepared = await prepareAfterStop();
  }, 300_000);
  afterAll(async () => prepared?.remove());
  afterEach(async () => {
    await app?.close();
    app = undefined;
  });
  const suite: AfterStopSuite = {
    get prepared() {
      if (!prepared) throw new Error("The build was not prepared.");
      return prepared;
    },
    get app() {
      if (!app) throw new Error("No page is open.");
      return app;
    },
    async open(setup) {
      app = await openInCloudMode(suite.prepared, setup);
      return app;
    },
  };
  return suite;
}
