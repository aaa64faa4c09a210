// What the benchmarks of the real program without WebDriver share (start-up, CPU): a local
// service on the test build's cloud port that answers the start gate's configuration call and
// hears the page's note that the interface is shown, fresh homes, the program started in one,
// and the process tree that a system monitor would count as the program.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

export const CLOUD_PORT = 47607;
const goodConfig = { maintenance_mode: false, message: "", min_version: "0.1.0", latest_version: "0.12.6", motd: "" };

// The service. `shown()` answers the next note (monotonic ns and the page's timeline); a note
// that nobody waits for is dropped. `offerChannel()` offers the next page that sends its note
// a script channel and answers, once that page has taken it, a function that runs a script in
// that page: `run(body, ...args)`, the body of an async function that reads its arguments as
// `arguments[i]` (as WebDriver's scripts do), answers its value or throws the page's error. The
// port may be held for a while by another real-window run.
export async function startService() {
  let waiter = null;
  let offered = null;
  const channels = new Map();
  const server = http.createServer((request, response) => {
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" };
    if (request.url === "/__control/interface-shown") {
      const at = process.hrtime.bigint();
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        let timeline = null;
        try {
          timeline = JSON.parse(body);
        } catch {
          timeline = null;
        }
        const resolve = waiter;
        waiter = null;
        resolve?.({ at, timeline });
      });
      if (offered) {
        const name = `/__control/script-channel/${channels.size + 1}`;
        channels.set(name, scriptChannel(offered));
        offered = null;
        response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify({ scriptChannel: name }));
      } else {
        response.writeHead(204, cors).end();
      }
      return;
    }
    if (channels.has(request.url) && request.method === "POST") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => channels.get(request.url).request(body, response, cors));
      return;
    }
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors).end();
      return;
    }
    const body = request.url.startsWith("/api/v1/system/config") ? goodConfig : {};
    response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(body));
  });
  for (let attempt = 1; ; attempt += 1) {
    try {
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(CLOUD_PORT, "127.0.0.1", resolve);
      });
      break;
    } catch (error) {
      if (attempt >= 30) throw error;
      console.log(`# port ${CLOUD_PORT} is busy (${error.message}); trying again in 10 s`);
      await new Promise((resolve) => setTimeout(resolve, 10000));
    }
  }
  return {
    shown: () => new Promise((resolve) => (waiter = resolve)),
    offerChannel: () => new Promise((resolve) => (offered = resolve)),
    close: () => {
      for (const channel of channels.values()) channel.close();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// One page's channel: scripts wait in turn for the page's request; a request carries the answer
// to the last script. A request that waits for 20 s gets no script, and the page asks again.
function scriptChannel(taken) {
  const queue = [];
  const pending = new Map();
  let held = null;
  let timer = null;
  let last = 0;
  const send = (value) => {
    clearTimeout(timer);
    const { response, cors } = held;
    held = null;
    response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(value));
  };
  const pump = () => {
    if (held && queue.length > 0) send(queue.shift());
  };
  const run = (body, ...args) =>
    new Promise((resolve, reject) => {
      last += 1;
      pending.set(last, { resolve, reject });
      queue.push({ id: last, body, args });
      pump();
    });
  let first = true;
  return {
    request(body, response, cors) {
      let answer = null;
      try {
        answer = JSON.parse(body);
      } catch {
        answer = null;
      }
      const waiting = answer && pending.get(answer.id);
      if (waiting) {
        pending.delete(answer.id);
        if (answer.error !== undefined) waiting.reject(new Error(`in the page: ${answer.error}`));
        else waiting.resolve(answer.value);
      }
      held = { response, cors };
      timer = setTimeout(() => held && send(null), 20000);
      pump();
      if (first) {
        first = false;
        taken(run);
      }
    },
    close() {
      clearTimeout(timer);
      if (held) held.response.destroy();
      held = null;
    },
  };
}

export function freshHome(tag) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `vokt-bench-${tag}-`));
  for (const sub of ["data", "cache", "config", "tmp"]) fs.mkdirSync(path.join(home, sub));
  return home;
}

export function removeHome(home) {
  if (!process.env.VOKT_BENCH_KEEP) fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}

export function environment(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    TMPDIR: path.join(home, "tmp"),
    ...extra,
  };
}

// Starts `binary` in `home`; `exited` resolves with its exit code.
export function startProgram(binary, home, extraEnv = {}) {
  const child = spawn(binary, [], { env: environment(home, extraEnv), stdio: "ignore" });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(code ?? signal)));
  return { child, exited };
}

export async function endProgram(program) {
  process.kill(program.child.pid, "SIGTERM");
  await program.exited;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whatever answers first: the promise, or null after `ms`.
export async function within(promise, ms) {
  let timer;
  const result = await Promise.race([promise, new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))]);
  clearTimeout(timer);
  return result;
}

// ---- the program's processes and threads, as /proc shows them ----

function statFields(file) {
  try {
    const text = fs.readFileSync(file, "utf8");
    const close = text.lastIndexOf(")");
    return { comm: text.slice(text.indexOf("(") + 1, close), rest: text.slice(close + 2).split(" ") };
  } catch {
    return null;
  }
}

// The process and all its descendants (the web view's processes are the program's children).
export function processTree(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = statFields(`/proc/${entry}/stat`);
    if (stat) parents.set(Number(entry), { ppid: Number(stat.rest[1]), comm: stat.comm });
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, info] of parents) if (info.ppid === tree[i]) tree.push(pid);
  }
  return tree.filter((pid) => parents.has(pid)).map((pid) => ({ pid, comm: parents.get(pid).comm }));
}

// The web view's processes among the program's descendants.
export function webProcesses(root) {
  return processTree(root)
    .filter(({ comm }) => comm.startsWith("WebKitWebProces"))
    .map(({ pid }) => pid);
}

// CPU time so far in ticks (user + system, every thread the process ever had), by process, and
// per thread (name and ticks) for the threads alive now.
export function cpuSnapshot(root) {
  const processes = new Map();
  for (const { pid, comm } of processTree(root)) {
    const stat = statFields(`/proc/${pid}/stat`);
    if (!stat) continue;
    const threads = new Map();
    let tids = [];
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      tids = [];
    }
    for (const tid of tids) {
      const t = statFields(`/proc/${pid}/task/${tid}/stat`);
      if (t) threads.set(tid, { name: t.comm, ticks: Number(t.rest[11]) + Number(t.rest[12]) });
    }
    processes.set(pid, { comm, ticks: Number(stat.rest[11]) + Number(stat.rest[12]), threads });
  }
  return { at: process.hrtime.bigint(), processes };
}

export const TICKS_PER_SECOND = 100;

// CPU milliseconds per second of wall time between two snapshots: in all, by process name and
// by thread name (threads of one name summed). A process that started in between counts whole.
export function cpuBetween(before, after) {
  const wall = Number(after.at - before.at) / 1e9;
  const perSecond = (ticks) => (ticks * 1000) / TICKS_PER_SECOND / wall;
  let total = 0;
  const byProcess = new Map();
  const byThread = new Map();
  for (const [pid, p] of after.processes) {
    const old = before.processes.get(pid);
    const ticks = p.ticks - (old?.ticks ?? 0);
    total += ticks;
    byProcess.set(p.comm, (byProcess.get(p.comm) ?? 0) + perSecond(ticks));
    for (const [tid, t] of p.threads) {
      const was = old?.threads.get(tid)?.ticks ?? 0;
      const key = `${p.comm}/${t.name}`;
      byThread.set(key, (byThread.get(key) ?? 0) + perSecond(t.ticks - was));
    }
  }
  return { msPerSecond: perSecond(total), wall, byProcess, byThread };
}

export function describeCpu(figure, top = 8) {
  const processes = [...figure.byProcess].map(([name, ms]) => `${name} ${ms.toFixed(2)}`).join(", ");
  const threads = [...figure.byThread]
    .filter(([, ms]) => ms > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, top)
    .map(([name, ms]) => `${name} ${ms.toFixed(2)}`)
    .join(", ");
  return `by process: ${processes}\n      busiest threads: ${threads || "none"}`;
}
