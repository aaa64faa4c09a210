// What the WebDriver tests stand on: a display of their own with a window manager (so that
// minimise and maximise mean something), a private session bus, sandbox folders, small HTTP
// servers on 127.0.0.1 and a WebKitWebDriver session that starts the test build with
// --automation. Everything started here is stopped by its pid.

import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import net from "node:net";
import { Builder } from "selenium-webdriver";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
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

export class World {
  pids = [];
  servers = [];

  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "vokt-webdriver-"));
    for (const sub of ["home", "data", "cache", "config", "tmp"]) fs.mkdirSync(path.join(this.dir, sub));

    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.pids.push(xvfb.pid);
    const number = await new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
      xvfb.on("exit", () => reject(new Error("Xvfb ended")));
    });
    this.display = `:${number}`;

    const bus = execFileSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], {
      encoding: "utf8",
    }).split("\n");
    this.pids.push(Number(bus[1]));

    this.env = {
      ...process.env,
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: bus[0],
      NO_AT_BRIDGE: "1",
      HOME: path.join(this.dir, "home"),
      XDG_DATA_HOME: path.join(this.dir, "data"),
      XDG_CACHE_HOME: path.join(this.dir, "cache"),
      XDG_CONFIG_HOME: path.join(this.dir, "config"),
      TMPDIR: path.join(this.dir, "tmp"),
    };
    const wm = spawn("openbox", ["--sm-disable"], { env: this.env, stdio: "ignore" });
    this.pids.push(wm.pid);
    await waitFor(() => {
      try {
        return execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: this.env, encoding: "utf8" })
          .includes("window id");
      } catch {
        return false;
      }
    }, "the window manager");
  }

  async server(port, routes) {
    const s = await serve(port, routes);
    this.servers.push(s);
    return s;
  }

  async session(binary) {
    const port = await freePort();
    const driver = spawn(process.env.VOKT_WEBKIT_DRIVER ?? "WebKitWebDriver", [`--port=${port}`], {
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
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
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
