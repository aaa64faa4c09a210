// What the WebDriver tests stand on: a display of their own with a window manager (so that
// minimise and maximise mean something), a private session bus, sandbox folders, small HTTP
// servers and the fake cloud service on 127.0.0.1, and WebKitWebDriver sessions that start the
// test build with --automation. Everything started here is stopped by its pid.

import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import net from "node:net";
import { Builder } from "selenium-webdriver";
import { runTool, within } from "./bounded.mjs";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A test that cannot run here says so: it is skipped, and when nothing of the file failed its run
// ends with ctest's skip code, so that the run counts a skip and not a pass (the suites run as
// `node FILE`, whose exit code is their own).
export const SKIP_CODE = 77;
let skippedHere = false;
export function skipTest(t, reason) {
  skippedHere = true;
  t.skip(reason);
}
process.on("exit", (code) => {
  if (code === 0 && skippedHere) process.exitCode = SKIP_CODE;
});

// A check that meets an element the page replaced while it looked (a list re-rendering) has
// found nothing yet: it is asked again.
// The processes whose environment names the folder (the program and its web processes live in
// a sandbox of their own: its home, its data and cache folders).
function processesIn(dir) {
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`, "latin1").includes(`=${dir}`)) found.push(Number(name));
    } catch {}
  }
  return found;
}

// With VOKT_WEBDRIVER_TIMES set, a suite notes on stderr where its wall time goes: the world's
// start and stop, each start and end of the program, each sound played and each wait that took
// longer than 300 ms, with the time since the suite began.
const suiteBegan = Date.now();
const seconds = (ms) => (ms / 1000).toFixed(2);
export async function timed(what, body, shortest = 0) {
  const since = Date.now();
  try {
    return await body();
  } finally {
    const took = Date.now() - since;
    if (process.env.VOKT_WEBDRIVER_TIMES && took >= shortest)
      process.stderr.write(`# at ${seconds(Date.now() - suiteBegan)} s: ${what}, ${seconds(took)} s\n`);
  }
}

export function waitFor(check, what, timeoutMs = 20000) {
  return timed(`waited for ${what}`, async () => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      let value;
      try {
        value = await check();
      } catch (error) {
        if (error?.name !== "StaleElementReferenceError") throw error;
      }
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }, 300);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// A server answering every path from `routes` (path -> [content type, body]), with CORS open.
export function serve(port, routes) {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    const route = routes[req.url.split("?")[0]];
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": route[0] }).end(route[1]);
  });
  return new Promise((resolve, reject) => {
    server.on("error", reject);
    server.listen(port, "127.0.0.1", () =>
      resolve({ port: server.address().port, hits, close: () => new Promise((r) => server.close(r)) }));
  });
}

export const sourceDir = process.env.VOKT_SOURCE_DIR ?? path.resolve(import.meta.dirname, "../../..");

// Test artefacts (screenshots, exported files) go below the build folder.
export const artefactDir = process.env.VOKT_ARTEFACT_DIR ?? path.join(os.tmpdir(), "vokt-webdriver-artefacts");

// A suite's start: the world, its fake cloud on `cloudPort`, and the program with its interface
// shown; answers the program.
export async function startSuite(world, cloudPort) {
  await world.start();
  await world.fakeCloud(cloudPort);
  const program = await world.launch();
  await waitFor(async () => (await pageValue(program.driver, `return document.getElementById("app-sidebar") !== null;`)),
    "the interface", 30000);
  return program;
}

// A suite's end: the WebDriver session of its program (if one started; it may be gone with the
// program already), then its world.
export async function endSuite(program, world) {
  try {
    await program?.driver.quit();
  } catch {}
  await world.stop();
}

// Waits for the page's fonts and two animation frames, so that what it shows has been painted
// (and what the browser skipped drawing off the screen, laid out, so that a click can reach it).
export const painted = (driver) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);

// After the page has been painted.
export function saveScreenshot(driver, name) {
  return timed(`the screenshot ${name}`, async () => {
    await painted(driver);
    fs.mkdirSync(artefactDir, { recursive: true });
    const file = path.join(artefactDir, name);
    fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
    return file;
  });
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

// The process that WebKitWebDriver started for its session.
function childOf(parent) {
  try {
    for (const task of fs.readdirSync(`/proc/${parent}/task`)) {
      const children = fs.readFileSync(`/proc/${parent}/task/${task}/children`, "utf8").trim();
      if (children) return Number(children.split(" ")[0]);
    }
  } catch {}
  return null;
}

export class World {
  pids = [];
  servers = [];

  // The suite's sandbox: a folder of its own for the program's home, data, cache, settings,
  // temporary files and the test build's dialog answers, plus `extra` folders of the world's own.
  makeSandbox(prefix, extra = [], mode = undefined) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    for (const sub of ["home", "data", "cache", "config", "tmp", "dialogs", ...extra])
      fs.mkdirSync(path.join(this.dir, sub), mode === undefined ? undefined : { mode });
    this.dialogDir = path.join(this.dir, "dialogs");
    this.servedLog = path.join(this.dir, "served.log");
  }

  // A private session bus, stopped with the world; answers its address.
  startSessionBus() {
    const bus = runTool("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], {
      encoding: "utf8",
    }).split("\n");
    this.pids.push(Number(bus[1]));
    return bus[0];
  }

  // What every process of the suite runs with: `base` (the display's own variables among it),
  // the session bus and the sandbox's folders.
  sandboxEnv(base, busAddress) {
    return {
      ...base,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      NO_AT_BRIDGE: "1",
      HOME: path.join(this.dir, "home"),
      XDG_DATA_HOME: path.join(this.dir, "data"),
      XDG_CACHE_HOME: path.join(this.dir, "cache"),
      XDG_CONFIG_HOME: path.join(this.dir, "config"),
      TMPDIR: path.join(this.dir, "tmp"),
      TZ: "UTC",
      // Test build only: its native dialogs wait for answers from this folder, and every file
      // its page fetches from the program is noted in this log.
      VOKT_TEST_DIALOG_DIR: this.dialogDir,
      VOKT_TEST_SERVED_LOG: this.servedLog,
    };
  }

  async start() {
    this.makeSandbox("vokt-webdriver-");

    // -noreset: see tests/harness/with-test-env.sh.
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.pids.push(xvfb.pid);
    const number = await within(20000, new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
      xvfb.on("exit", () => reject(new Error("Xvfb ended")));
    }), "Xvfb's display number");
    this.display = `:${number}`;

    this.env = this.sandboxEnv({ ...process.env, DISPLAY: this.display }, this.startSessionBus());
    // openbox at times gives up on a display that Xvfb has only just opened ("Failed to open the
    // display"); one that ends before it manages the screen is started again.
    let wmEnded = false;
    const startWm = () => {
      const wm = spawn("openbox", ["--sm-disable"], { env: this.env, stdio: "ignore" });
      this.pids.push(wm.pid);
      wm.once("exit", () => (wmEnded = true));
    };
    startWm();
    await waitFor(() => {
      if (wmEnded) {
        wmEnded = false;
        startWm();
        return false;
      }
      try {
        return runTool("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: this.env, timeout: 5000 })
          .includes("window id");
      } catch {
        return false;
      }
    }, "the window manager", 60000);
  }

  async server(port, routes) {
    const s = await serve(port, routes);
    this.servers.push(s);
    return s;
  }

  // The fake cloud service of the web tests, on a fixed port (the test build's cloud address);
  // with `livePort` (47613, the test build's live-separation address) its live socket is served
  // there and mints point to it.
  async fakeCloud(port, livePort) {
    const server = path.join(sourceDir, "tests/web/fake-cloud/server.js");
    const args = livePort === undefined ? [server, String(port)] : [server, String(port), String(livePort)];
    const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"] });
    this.pids.push(child.pid);
    await within(20000, new Promise((resolve, reject) => {
      let seen = "";
      child.stdout.on("data", (chunk) => {
        seen += chunk;
        if (seen.includes("fake-cloud listening")) resolve();
      });
      child.once("exit", (code) => reject(new Error(`fake cloud ended with ${code}`)));
    }), "the fake cloud's start");
    const url = `http://127.0.0.1:${port}`;
    const post = async (where, body) => {
      const response = await fetch(url + where, { method: "POST", body: JSON.stringify(body) });
      if (!response.ok) throw new Error(`fake cloud ${where}: ${response.status}`);
    };
    return {
      url,
      script: (route, ...answers) => post("/__control/script", { ...route, answers }),
      requests: async () => (await fetch(url + "/__control/requests")).json(),
      sockets: async () => (await fetch(url + "/__control/sockets")).json(),
      analytics: async () => (await fetch(url + "/__control/analytics")).json(),
      reset: () => post("/__control/reset", {}),
      // A request answered with `hang` gets this answer now (all such requests of the path).
      release: (route, answer) => post("/__control/release", { ...route, answer }),
      // Every later chunk's text begins with these words.
      chunkOpening: (opening) => post("/__control/chunk-text", { opening }),
    };
  }

  // Starts the test build (or another program with its interface) under a new WebDriver session
  // and waits for its page. `driverPrefix` (a command and its arguments) starts the driver, and
  // so the program, through another program that ends by running the rest of its command line.
  async launch(binary = process.env.VOKT_TEST_BUILD, { driverPrefix = [] } = {}) {
    const driver = await this.session(binary, driverPrefix);
    const driverPid = this.pids[this.pids.length - 1];
    const pid = await waitFor(() => childOf(driverPid), "the program");
    await waitFor(async () => (await inPage(driver, "return document.readyState")).value === "complete", "the page");
    await waitFor(async () => (await inPage(driver, "return window.__voktE2e !== undefined;")).value,
      "the test build's handles");
    return { driver, pid, driverPid };
  }

  // Waits until the program has ended (after its window closed, or `how` asked it to), ends the
  // WebDriver session and waits until the program's single-instance name is free again.
  async ended(program, how) {
    await how?.();
    await waitFor(() => !alive(program.pid), "the program to end", 30000);
    // The session's browser is gone; the driver may take its time to notice. The limit's timer
    // goes with the answer: a timer left running would hold the suite's end for its 15 s.
    await within(15000, program.driver.quit(), "the WebDriver session's end").catch(() => {});
    try {
      process.kill(program.driverPid, "SIGTERM");
    } catch {}
    await waitFor(() => !this.busName("com.vokt.desktop"), "the single-instance name to be free");
  }

  busName(name) {
    return /boolean true/.test(this.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${name}`));
  }

  // A command on the test display; its output.
  run(command, ...args) {
    return runTool(command, args, { env: this.env, encoding: "utf8", timeout: 20000 }).trim();
  }

  x(...args) {
    return this.run("xdotool", ...args);
  }

  // xdotool's answer as lines; none when it found nothing (it then exits with 1).
  xlines(...args) {
    try {
      return this.x(...args).split("\n").filter(Boolean);
    } catch {
      return [];
    }
  }

  // Asks the window manager to bring the window forward and waits until it has the focus.
  async activate(id) {
    this.x("windowactivate", id);
    await waitFor(() => this.xlines("getactivewindow")[0] === id, "the window to get the focus");
  }

  // A press of the real pointer on the title bar's close button of the program's window, from
  // elsewhere in the window, so that the page sees the pointer arrive after a dialog had it.
  async pressTitleBarClose(program) {
    const id = this.xlines("search", "--onlyvisible", "--pid", String(program.pid))[0];
    const [x, y] = await pageValue(
      program.driver,
      `const r = document.querySelector('header[data-drag-region] button[aria-label="Stäng"]').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
    );
    await this.activate(id);
    this.x("mousemove", "--window", id, "400", "400");
    await sleep(200);
    this.x("mousemove", "--window", id, String(x), String(y));
    await sleep(200);
    this.x("click", "1");
  }

  // The n-th native dialog the program showed (from 1), once it is on the screen.
  dialog(n) {
    const file = path.join(this.dialogDir, `dialog-${n}.json`);
    return waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, "utf8")), `dialog ${n}`);
  }

  answer(n, reply) {
    const file = path.join(this.dialogDir, `answer-${n}.json`);
    fs.writeFileSync(`${file}.tmp`, JSON.stringify(reply));
    fs.renameSync(`${file}.tmp`, file);
  }

  // Paths of the program's own origin that the page and its workers fetched, in order.
  served() {
    if (!fs.existsSync(this.servedLog)) return [];
    return fs.readFileSync(this.servedLog, "utf8").split("\n").filter(Boolean).map((uri) => new URL(uri).pathname);
  }

  async session(binary, driverPrefix = []) {
    const port = await freePort();
    const command = [...driverPrefix, process.env.VOKT_WEBKIT_DRIVER ?? "WebKitWebDriver", `--port=${port}`];
    const driver = spawn(command[0], command.slice(1), {
      env: this.env,
      stdio: ["ignore", "ignore", "inherit"],
    });
    this.pids.push(driver.pid);
    await waitFor(
      () => new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1", () => (socket.end(), resolve(true)));
        socket.on("error", () => resolve(false));
      }),
      "WebKitWebDriver");
    return new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .forBrowser("Vokt")
      .withCapabilities({ browserName: "Vokt", "webkitgtk:browserOptions": { binary, args: ["--automation"] } })
      .build();
  }

  async stop() {
    for (const s of this.servers) await s.close();
    for (const pid of this.pids.reverse()) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {}
    }
    // VOKT_WEBDRIVER_KEEP keeps the sandbox (logs, data) for a look after a failed run. The
    // program's web processes end a little after it and write into their cache meanwhile: the
    // sandbox goes once every process that lives in it has ended (the last ones killed after a
    // while), and the removal tries again for one that ends as it goes.
    if (this.dir && !process.env.VOKT_WEBDRIVER_KEEP) {
      const living = () => processesIn(this.dir);
      const ended = await waitFor(() => living().length === 0, "the sandbox's processes to end", 20000).then(
        () => true,
        () => false,
      );
      if (!ended) for (const pid of living()) try { process.kill(pid, "SIGKILL"); } catch {}
      fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
    else if (this.dir) console.log(`sandbox kept: ${this.dir}`);
  }
}

for (const [name, what] of [["start", "the world's start"], ["launch", "the program's start"],
  ["ended", "the program's end"], ["stop", "the world's stop"]]) {
  const body = World.prototype[name];
  World.prototype[name] = function (...args) {
    return timed(what, () => body.apply(this, args));
  };
}

// Runs an async function in the page and answers its result (errors come back as { error }).
export async function inPage(driver, body, ...args) {
  const script = `
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    (async (...a) => { ${body} })(...args).then(
      (value) => done({ value }), (error) => done({ error: String(error && error.message !== undefined ? error.message : error) }));`;
  return driver.executeAsyncScript(script, ...args);
}

// As inPage, for scripts that must not fail: the script's value, or the test fails with its error.
export async function pageValue(driver, body, ...args) {
  const r = await inPage(driver, body, ...args);
  if (r.error !== undefined) throw new Error(`in the page: ${r.error}`);
  return r.value;
}
