// The setting every recording suite of the real window shares: the harness's display, bus and
// sound server (the suite runs under tests/harness/with-test-env.sh), the fake cloud service (with
// its live socket when asked), and the test build started up to its record button. `prepare`
// runs once the fake cloud is up and before the program starts (recogniser scripts, answers).
import { before, after } from "node:test";
import { By } from "selenium-webdriver";
import { World, pageValue, skipTest, waitFor } from "./harness.mjs";

const CLOUD_API = 47607; // the test build's cloud address
const LIVE_PORT = 47613; // the live-separation port its policy allows

export function recordingSuite({ live = false, prepare } = {}) {
  const suite = {
    world: new World(),
    program: null,
    cloud: null,
    page: (body, ...args) => pageValue(suite.program.driver, body, ...args),
    // Skips the test (and says so) when the web view reports no connection: a cloud recording
    // would then be recorded locally. True when it skipped.
    async skippedOffline(t) {
      if (await suite.page("return navigator.onLine;")) return false;
      skipTest(t, "the web view reports no connection (no default route): the page would record locally");
      return true;
    },
    // Starts the program (again) and waits for its record button.
    async launch() {
      suite.program = await suite.world.launch();
      await waitFor(
        async () => (await suite.program.driver.findElements(By.css("[data-testid=record-button]"))).length === 1,
        "the record button",
        60000,
      );
      return suite.program;
    },
  };
  before(async () => {
    if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
    await suite.world.start();
    suite.cloud = live ? await suite.world.fakeCloud(CLOUD_API, LIVE_PORT) : await suite.world.fakeCloud(CLOUD_API);
    await suite.cloud.reset();
    await prepare?.(suite);
    await suite.launch();
  });
  after(async () => {
    try {
      await suite.program?.driver.quit();
    } catch {}
    await suite.world.stop();
  });
  return suite;
}

// Signs the page in and chooses cloud mode with live separation ("structured"), then waits until
// the service's configuration has switched live separation on.
export async function chooseStructuredCloud(page) {
  await page(`const e2e = window.__voktE2e;
    e2e.auth.getState().setSession("fake-session-token", { id: "user-1", email: "anna@example.se" }, 4102444800);
    e2e.settings.getState().setCloudDiarizationMode("structured");
    e2e.settings.getState().setRecordingMode("cloud");`);
  await waitFor(
    async () => await page("return window.__voktE2e.remoteConfig.getState().liveDiarizeEnabled;"),
    "the service's live-separation switch",
  );
}
