// Every external call of the real-window suites has a time limit: a tool that hangs (xprop on a
// display that never answers) fails its own test with a message instead of holding the whole
// run until ctest's time-out. Calls that take long by nature pass a limit of their own.
import { execFileSync, spawnSync } from "node:child_process";

export const TOOL_LIMIT_MS = 30_000;

const limited = (options) => ({ encoding: "utf8", timeout: TOOL_LIMIT_MS, killSignal: "SIGKILL", ...options });

// A tool's output; it throws on a non-zero exit and on the time limit.
export function runTool(command, args, options = {}) {
  return execFileSync(command, args, limited(options));
}

// A tool's status and output (spawnSync's answer; `error` is set when the limit ended it).
export function runToolStatus(command, args, options = {}) {
  return spawnSync(command, args, limited(options));
}

// The promise, or a failure naming `what` once `ms` have passed; `onLate` (say, killing a child)
// runs then.
export function within(ms, promise, what, onLate = () => {}) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => {
      onLate();
      reject(new Error(`${what} took longer than ${ms} ms`));
    }, ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
