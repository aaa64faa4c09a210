// What the chromium benchmarks of the web interface share: web/dist served on a free loopback
// port, chromium, a page on the fake native side with a given library, and a library row.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(fileURLToPath(new URL(".", import.meta.url)), "../..");
const dist = join(root, "web/dist");
const { chromium } = await import(
  join(root, "tests/web/node_modules/playwright-core/index.mjs")
);
const fakeNative = await readFile(
  join(root, "tests/web/fake-native/fake-native.js"),
  "utf8",
);

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

// Unknown paths get index.html, as the page's own routes expect.
export async function serveDist() {
  const server = createServer(async (req, res) => {
    const path = normalize(
      decodeURIComponent(new URL(req.url, "http://x").pathname),
    ).replace(/^\/+/, "");
    const file = path === "" || path === "." ? "index.html" : path;
    try {
      const body = await readFile(join(dist, file));
      res
        .writeHead(200, {
          "Content-Type": types[extname(file)] ?? "application/octet-stream",
        })
        .end(body);
    } catch {
      res
        .writeHead(200, { "Content-Type": "text/html" })
        .end(await readFile(join(dist, "index.html")));
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => server.close(),
  };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
    ],
  });
}

// A fresh context past the first start, the fake native side holding `library`, the cloud
// answering "{}" and analytics dropped; the page loaded from `url`.
export async function openFakeApp(browser, url, library) {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
  });
  await context.addInitScript(
    (config) => {
      globalThis.__voktFakeConfig = config;
      localStorage.setItem("vokt_first_run_done", "1");
    },
    { library },
  );
  await context.addInitScript(fakeNative);
  await context.route("https://api.vokt.se/**", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      headers: { "Access-Control-Allow-Origin": "*" },
      body: "{}",
    }),
  );
  await context.route("https://eu.i.posthog.com/**", () => {});
  const page = await context.newPage();
  page.on("crash", () => console.error("page crashed"));
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(url);
  return { context, page };
}

// A local meeting of the library, as the native side lists it.
export const recordingRow = (id, fields = {}) => ({
  id,
  filename: `session_${id}.wav`,
  file_path: `/r/session_${id}.wav`,
  duration_sec: 1800,
  created_at: "2026-01-01T00:00:00.000Z",
  sync_status: "local",
  cloud_job_id: null,
  analysis_json: null,
  ai_template_used: null,
  cloud_transcript: null,
  cloud_segments: null,
  speaker_map: null,
  audio_deleted: false,
  has_segments: true,
  processing_state: null,
  ...fields,
});
