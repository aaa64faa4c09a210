// Opens the built interface past its start gate: a good configuration answer from the scripted
// cloud service, the fake native side with the given answers.
import { installFakeCloud, type CloudAnswer, type FakeCloud } from "./cloudRoutes.ts";
import { openApp, type AppOptions, type OpenApp } from "./harness.ts";

export interface StartedApp extends OpenApp {
  cloud: FakeCloud;
}

export interface StartOptions extends AppOptions {
  cloud?: Record<string, CloudAnswer | CloudAnswer[]>;
  storage?: Record<string, string>;
  // Wait for the sidebar (the interface past the gate).
  ready?: boolean;
}

export async function startApp(options: StartOptions = {}): Promise<StartedApp> {
  let cloud!: FakeCloud;
  const app = await openApp({
    holdStartGate: false,
    ...options,
    beforeGoto: async (context) => {
      cloud = await installFakeCloud(context, {
        "/system/config": { status: 200, json: {} },
        "/system/register": { status: 200, json: {} },
        ...options.cloud,
      });
      if (options.storage) {
        const entries = { vokt_first_run_done: "1", ...options.storage };
        await context.addInitScript((items) => {
          if (sessionStorage.getItem("vokt-test-seeded")) return;
          sessionStorage.setItem("vokt-test-seeded", "1");
          for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
        }, entries);
      }
      await options.beforeGoto?.(context);
    },
  });
  if (options.ready !== false) await app.page.locator("#app-sidebar").waitFor();
  return { ...app, cloud };
}

export function toast(page: OpenApp["page"], text: string) {
  return page.locator("[data-sonner-toast]").filter({ hasText: text });
}
