// Notices and log lines are cleaned of the page's secrets as they are raised, wherever in the
// page that is: a server's error that echoes the session token reaches the user as "<nyckel>".
// The notice library and the console have no hook of their own for their texts, so the page's
// one toast object and its console are wrapped once, at start.
import type { toast as sonnerToast } from "sonner";
import { scrubCredentials } from "./scrub";

type ToastApi = typeof sonnerToast;
type ConsoleLike = Pick<Console, "log" | "info" | "warn" | "error" | "debug">;

const noticeKinds = ["success", "info", "warning", "error", "message", "loading"] as const;
const consoleKinds = ["log", "info", "warn", "error", "debug"] as const;
const wrapped = new WeakSet<object>();

function cleanNoticeOptions(options: unknown): unknown {
  if (typeof options !== "object" || options === null) return options;
  const { description } = options as { description?: unknown };
  return typeof description === "string" ? { ...options, description: scrubCredentials(description) } : options;
}

// What a console line is made of: texts and errors are cleaned, other values shown as they are.
export function cleanLogArgument(value: unknown): unknown {
  if (typeof value === "string") return scrubCredentials(value);
  if (value instanceof Error) {
    const clean = new Error(scrubCredentials(value.message));
    clean.name = value.name;
    clean.stack = value.stack === undefined ? undefined : scrubCredentials(value.stack);
    return clean;
  }
  return value;
}

export function cleanNotices(api: ToastApi): void {
  if (wrapped.has(api)) return;
  wrapped.add(api);
  const methods = api as unknown as Record<string, (message: unknown, options?: unknown) => unknown>;
  for (const kind of noticeKinds) {
    const raise = methods[kind]!.bind(api);
    methods[kind] = (message, options) =>
      raise(typeof message === "string" ? scrubCredentials(message) : message, cleanNoticeOptions(options));
  }
}

export function cleanConsole(target: ConsoleLike = console): void {
  if (wrapped.has(target)) return;
  wrapped.add(target);
  for (const kind of consoleKinds) {
    const write = target[kind].bind(target);
    target[kind] = (...values: unknown[]) => write(...values.map(cleanLogArgument));
  }
}
