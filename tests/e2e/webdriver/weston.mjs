// The real window under Wayland: weston with its headless back end and the pixman renderer, on
// a socket of its own in a private runtime folder, and a world whose program sees that socket and
// no X display. Weston runs with its debug protocol on, so that the tests see what the compositor
// sees: its scene graph (each window's title, owner and place), the requests of its clients, and
// screenshots of its output. Everything started here is stopped by its pid; every wait is bounded.

import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { PNG } from "pngjs";
import { World, artefactDir, waitFor } from "./harness.mjs";
import { runTool, runToolStatus, within } from "./bounded.mjs";

let socketsMade = 0;

// A world like the harness's, with weston and its desktop shell in place of Xvfb and its window
// manager, on an output of `width` by `height`.
export class WaylandWorld extends World {
  constructor({ width = 1280, height = 800 } = {}) {
    super();
    this.output = { width, height };
  }

  async start() {
    this.makeSandbox("vokt-wayland-", ["runtime", "shots"], 0o700);
    this.runtimeDir = path.join(this.dir, "runtime");
    this.socket = `vokt-wayland-${process.pid}-${++socketsMade}`;
    this.westonLog = path.join(this.dir, "weston.log");

    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_SOCKET;
    this.env = this.sandboxEnv(
      { ...env, XDG_RUNTIME_DIR: this.runtimeDir, WAYLAND_DISPLAY: this.socket, GDK_BACKEND: "wayland" },
      this.startSessionBus(),
    );

    // No idle lock or fade during a run, no panel over the windows, no on-screen keyboard.
    const config = path.join(this.dir, "weston.ini");
    fs.writeFileSync(config, "[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\n" +
      "background-color=0xff505a64\n[input-method]\npath=\n");
    const weston = spawn("weston", [
      "--backend=headless-backend.so", "--use-pixman", `--width=${this.output.width}`,
      `--height=${this.output.height}`, "--shell=desktop-shell.so", `--socket=${this.socket}`,
      `--config=${config}`, "--idle-time=0", "--debug", "--logger-scopes=log,proto", `--log=${this.westonLog}`,
    ], { env: this.env, stdio: "ignore" });
    this.pids.push(weston.pid);
    let ended = null;
    weston.once("exit", (code, signal) => (ended = signal ?? code));
    await waitFor(() => {
      if (ended !== null) throw new Error(`weston ended (${ended}) before it answered; see ${this.westonLog}`);
      const info = runToolStatus("weston-info", [], { env: this.env, timeout: 5000 });
      return info.status === 0 && info.stdout.includes("xdg_wm_base") && info.stdout.includes("weston_screenshooter");
    }, "weston to answer on its socket", 30000);
    this.weston = weston;
  }

  // Weston's scene graph: the windows of clients with their title, owner's pid and place on the
  // output (a window's place includes the shadow its client draws around it).
  windows() {
    const text = runTool("weston-debug", ["scene-graph"], { env: this.env, timeout: 10000 });
    const found = [];
    const view = /View \d+ \(role xdg_toplevel, PID (\d+), surface ID \d+, top-level window '([^']*)'(?: of ([^,]+))?,[^\n]*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/g;
    for (const m of text.matchAll(view)) {
      const [x1, y1, x2, y2] = m.slice(4, 8).map(Number);
      found.push({ pid: Number(m[1]), title: m[2], appId: m[3] ?? "", x: x1, y: y1, width: x2 - x1, height: y2 - y1 });
    }
    return found;
  }

  // The requests clients sent the compositor so far (weston's protocol log), one line each as
  // "interface@id.request(arguments)", optionally only those whose line matches `pattern`.
  requests(pattern = /./) {
    const text = fs.existsSync(this.westonLog) ? fs.readFileSync(this.westonLog, "utf8") : "";
    const out = [];
    for (const line of text.split("\n")) {
      const m = / rq (\S+\(.*\))$/.exec(line);
      if (m && pattern.test(m[1])) out.push(m[1]);
    }
    return out;
  }

  // A screenshot of the whole output by weston's own screenshooter, kept as an artefact; its
  // width and height as the PNG says.
  async screenshot(name) {
    const shots = path.join(this.dir, "shots");
    for (const old of fs.readdirSync(shots)) fs.rmSync(path.join(shots, old));
    const child = spawn("weston-screenshooter", [], { env: this.env, cwd: shots, stdio: ["ignore", "ignore", "pipe"] });
    let errors = "";
    child.stderr.on("data", (chunk) => (errors += chunk));
    const code = await within(20000, new Promise((resolve) => child.once("exit", resolve)), "weston-screenshooter",
      () => child.kill("SIGKILL"));
    const [made] = fs.readdirSync(shots).filter((f) => f.endsWith(".png"));
    if (code !== 0 || !made) throw new Error(`weston-screenshooter made no screenshot (${code}): ${errors}`);
    fs.mkdirSync(artefactDir, { recursive: true });
    const file = path.join(artefactDir, name);
    fs.copyFileSync(path.join(shots, made), file);
    const { width, height } = PNG.sync.read(fs.readFileSync(file));
    return { file, width, height };
  }
}
