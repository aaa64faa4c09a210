// What the update tests share: the real program packed by scripts/make-release.sh (what `make
// release` builds) and unpacked as a user does into a folder of the sandbox, a key pair made at
// test time, a loopback update server that offers what the test signs, and the moves on the
// page's update toast.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { World, inPage, sourceDir, waitFor } from "./harness.mjs";
import { runTool, runToolStatus } from "./bounded.mjs";

export const OLD_LAYOUT = process.env.VOKT_RELEASE_LAYOUT_OLD;
export const NEW_LAYOUT = process.env.VOKT_RELEASE_LAYOUT_NEW;
export const OLD_VERSION = process.env.VOKT_OLD_VERSION;
export const NEW_VERSION = process.env.VOKT_NEW_VERSION;
// The files of the installation that a running program maps.
// A version later than both test builds, for an offer that must be refused or fail.
export const LATER_VERSION = "99.0.0";
export const RELEASE_FILES = ["vokt", "vokt-window.so"];
// What a release unpacks, at the top of its folder.
export const RELEASE_ENTRIES = [".vokt-release", "com.vokt.desktop.desktop", "icons", "vokt", "vokt-window.so"];

const bytesOf = (file) => fs.readFileSync(file);

export function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// Every entry below `folder` but those named in `skip` at its top: files by their bytes' digest
// and mode, folders, links by their target.
export function snapshot(folder, skip = []) {
  const found = {};
  const walk = (dir, prefix) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const rel = prefix + name;
      if (prefix === "" && skip.includes(name)) continue;
      const full = path.join(dir, name);
      const info = fs.lstatSync(full);
      if (info.isSymbolicLink()) found[rel] = `-> ${fs.readlinkSync(full)}`;
      else if (info.isDirectory()) {
        found[`${rel}/`] = "dir";
        walk(full, `${rel}/`);
      } else found[rel] = `${(info.mode & 0o777).toString(8)} ${crypto.createHash("sha256").update(fs.readFileSync(full)).digest("hex")}`;
    }
  };
  walk(folder, "");
  return found;
}

// What a user keeps in the folder of the program: a recogniser and its model in each place the
// program looks for them, a note, a folder of photos and a link. Their top-level names.
export function layOutUsersOwn(folder) {
  const put = (name, bytes, mode = 0o644) => {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), bytes, { mode });
    fs.chmodSync(path.join(folder, name), mode);
  };
  put("whisper-cli", crypto.randomBytes(40000), 0o755);
  put("binaries/whisper-cli", crypto.randomBytes(40000), 0o755);
  put("models/ggml-kb-whisper-small.bin", crypto.randomBytes(300000));
  put("resources/models/ggml-kb-whisper-small.bin", crypto.randomBytes(300000));
  put("anteckning.txt", "Mina anteckningar om installationen.\n");
  put("bilder/semester/strand.jpg", crypto.randomBytes(120000));
  put("bilder/kontor.png", crypto.randomBytes(50000), 0o600);
  fs.symlinkSync("anteckning.txt", path.join(folder, "senaste"));
  return ["anteckning.txt", "bilder", "binaries", "models", "resources", "senaste", "whisper-cli"];
}

// A process stopped by a signal (the test build's install stops itself at a named step).
export function stopped(pid) {
  try {
    return /^\d+ \(.*\) T/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

export class UpdateSetting {
  world = new World();
  requests = []; // paths the update server was asked for, in order
  updates = null; // path -> { status, body, cutAfter }
  packed = new Map(); // a release's folder -> { layout, version, release } packed there

  // Starts the world, makes the keys, the update server and the installation of the old release.
  async start() {
    assert.ok(OLD_LAYOUT && NEW_LAYOUT, "the release layouts of the test build");
    const { world } = this;
    await world.start();
    this.keys = path.join(world.dir, "keys");
    fs.mkdirSync(this.keys);
    runTool("minisign", ["-G", "-W", "-f", "-p", path.join(this.keys, "key.pub"), "-s", path.join(this.keys, "key.sec")],
      { stdio: "ignore" });
    this.server = await this.startUpdateServer();
    world.env.VOKT_TEST_UPDATER_ENDPOINT = `${this.server.url}/update-manifest.json`;
    world.env.VOKT_TEST_UPDATER_PUBKEY = Buffer.from(fs.readFileSync(path.join(this.keys, "key.pub"))).toString("base64");
    this.folder = path.join(world.dir, "opt"); // holds the installation "vokt" and nothing else
    this.install = path.join(this.folder, "vokt");
    fs.mkdirSync(this.folder, { recursive: true });
    this.unpack(this.release(OLD_LAYOUT, OLD_VERSION).file, this.folder);
  }

  // A release of `layout` as `make release` packs it: its archive, signature text and manifest.
  // Packed once per folder, layout and version: no test changes a release's files, and the
  // packing is the slow part of a test that offers the same release again.
  release(layout, version, name = version) {
    const out = path.join(this.world.dir, "releases", name);
    const packed = this.packed.get(out);
    if (packed?.layout === layout && packed.version === version) return packed.release;
    const release = this.pack(layout, version, out);
    this.packed.set(out, { layout, version, release });
    return release;
  }

  pack(layout, version, out) {
    // Packing takes its time on a loaded machine: a limit of its own.
    const file = runTool(path.join(sourceDir, "scripts/make-release.sh"), ["--program-dir", layout, "--version",
      version, "--key", path.join(this.keys, "key.sec"), "--out", out, "--url-base", `${this.server.url}/releases`],
    { stdio: ["ignore", "pipe", "inherit"], timeout: 120_000 }).trim().split("\n").at(-1);
    return { file, signature: fs.readFileSync(`${file}.minisig`, "utf8") };
  }

  // As a user unpacks a release: `tar -xf` into a folder of their own.
  unpack(file, folder) {
    runTool("tar", ["-xzf", file, "-C", folder]);
  }

  async stop() {
    await this.server?.close();
    await this.world.stop();
  }

  startUpdateServer() {
    const server = http.createServer((req, res) => {
      this.requests.push(req.url);
      const route = this.updates?.[req.url];
      if (!route) return void res.writeHead(404).end();
      res.writeHead(route.status, { "Content-Length": Buffer.byteLength(route.body) });
      if (route.cutAfter === undefined) return void res.end(route.body);
      res.write(Buffer.from(route.body).subarray(0, route.cutAfter), () => res.destroy());
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
      url: `http://127.0.0.1:${server.address().port}`,
      close: () => new Promise((r) => server.close(r)),
    })));
  }

  // The archive of a release of `layout` under `version`.
  archive(layout, version) {
    return this.release(layout, version).file;
  }

  // The ".minisig" text of `file`, its trusted comment naming `version` and this platform.
  sign(file, version) {
    const signature = `${file}.resigned.minisig`;
    runTool("minisign", ["-S", "-s", path.join(this.keys, "key.sec"), "-m", file, "-x", signature, "-t",
      `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${path.basename(file)}\tversion:${version}\tplatform:linux-x86_64`],
    { stdio: "ignore" });
    return fs.readFileSync(signature, "utf8");
  }

  offer(version, body, signature, cutAfter) {
    this.updates = {
      "/update-manifest.json": {
        status: 200,
        body: JSON.stringify({
          version,
          notes: "Nytt",
          pub_date: "2026-12-01T10:00:00Z",
          platforms: { "linux-x86_64": { url: `${this.server.url}/release.tar`, signature: Buffer.from(signature).toString("base64") } },
        }),
      },
      "/release.tar": { status: 200, body, cutAfter },
    };
  }

  // A good release of `layout` under `version`, signed with the test's key.
  offerRelease(layout, version) {
    const { file, signature } = this.release(layout, version);
    this.offer(version, bytesOf(file), signature);
  }

  logFile() {
    return path.join(this.world.dir, "data", "com.vokt.desktop", "logs", "vokt.log");
  }

  log() {
    return fs.existsSync(this.logFile()) ? fs.readFileSync(this.logFile(), "utf8") : "";
  }

  startedVersions() {
    return [...this.log().matchAll(/=== Vokt (\S+) \(linux\) startad/g)].map((m) => m[1]);
  }

  // The files of the installation compared with a layout (besides `others`, the user's), and
  // nothing left beside it.
  expectInstalled(layout, others = []) {
    for (const name of RELEASE_FILES)
      assert.ok(bytesOf(path.join(this.install, name)).equals(bytesOf(path.join(layout, name))), `${name} of ${layout}`);
    assert.deepEqual(fs.readdirSync(this.install).sort(), [...RELEASE_ENTRIES, ...others].sort());
    assert.deepEqual(fs.readdirSync(this.folder), ["vokt"]);
  }

  // The files of the installation that a running program has mapped, each once, and whether
  // any of them is a file that has since been replaced.
  mappedFromInstall(pid) {
    const { install } = this;
    const lines = fs.readFileSync(`/proc/${pid}/maps`, "utf8").split("\n").filter((l) => l.includes(install + "/"));
    const files = new Set(lines.map((l) => l.slice(l.indexOf(install + "/")).replace(/ \(deleted\)$/, "")));
    return { files: [...files].map((f) => path.relative(install, f)).sort(), replaced: lines.some((l) => l.endsWith("(deleted)")) };
  }

  // The processes that run the installed program (whatever they were started as).
  installedProcesses() {
    const program = path.join(this.install, "vokt");
    return fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).filter((p) => {
      try {
        return fs.readlinkSync(`/proc/${p}/exe`).replace(/ \(deleted\)$/, "") === program && alive(Number(p));
      } catch {
        return false;
      }
    }).map(Number);
  }

  mcpVersion() {
    const request = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize",
      params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "test", version: "1" } } });
    const run = runToolStatus(path.join(this.install, "vokt"), ["--mcp"], {
      input: request + "\n", env: { ...this.world.env, VOKT_DATA_DIR: path.join(this.world.dir, "mcp-data") }, encoding: "utf8",
      timeout: 20000,
    });
    const answer = run.stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line)).find((m) => m.id === 1);
    return answer?.result?.serverInfo?.version;
  }

  // Starts the installed program under WebDriver and waits for its first log line.
  async launch(options) {
    const before = this.startedVersions().length;
    const program = await this.world.launch(path.join(this.install, "vokt"), options);
    await waitFor(() => this.startedVersions().length > before, "the program's first log line");
    return program;
  }

  // The program's restart after an install: the new process's id, once the old one has ended.
  async restarted(program) {
    const pid = Number(await waitFor(() => this.log().match(/Vokt startas om \(ny process (\d+)\)/)?.[1],
      "the restart", 60000));
    await this.world.ended(program);
    await waitFor(() => this.startedVersions().length >= 2 && this.startedVersions().at(-1) !== OLD_VERSION,
      "the restarted program's first log line", 30000);
    return pid;
  }

  async endRestarted(pid) {
    process.kill(pid, "SIGTERM");
    await waitFor(() => !alive(pid), "the restarted program to end", 30000);
    await waitFor(() => !this.world.busName("com.vokt.desktop"), "the single-instance name to be free");
  }
}

export async function toast(driver, title) {
  return waitFor(async () => (await inPage(driver, `
    const t = [...document.querySelectorAll("[data-sonner-toast]")].find((e) => e.textContent.includes(${JSON.stringify(title)}));
    return t ? t.textContent : null;`)).value, `the toast "${title}"`, 30000);
}

export async function clickUpdate(driver) {
  const r = await inPage(driver, `
    const b = [...document.querySelectorAll("[data-sonner-toast] button")].find((e) => e.textContent === "Uppdatera nu");
    if (!b) throw new Error("no button");
    b.click();
    return true;`);
  assert.equal(r.error, undefined);
}
