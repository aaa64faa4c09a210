// Test-side handle on the fake cloud service: starts server.js as its own process, steers it
// and stops it by its pid.
import { spawn, type ChildProcess } from "node:child_process";
import { fileURLToPath } from "node:url";

export interface ScriptedAnswer {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  errorCode?: string;
  delayMs?: number;
  dropMidBody?: boolean;
  hang?: boolean;
  destroy?: boolean;
}

export interface RecordedPart {
  name: string | null;
  filename: string | null;
  contentType: string | null;
  size: number;
  dataBase64: string;
  text: string | null;
}

export interface RecordedRequest {
  seq: number;
  // Milliseconds since the epoch: when the request arrived, and when its answer ended (null
  // while it is still open).
  arrivedAt: number;
  endedAt: number | null;
  method: string;
  path: string;
  rawUrl: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  bodyBase64: string;
  bodyText: string | null;
  json: unknown;
  parts: RecordedPart[] | null;
}

export interface RecordedSocket {
  path: string;
  frames: number;
  bytes: number;
  firstFrameBase64: string | null;
  texts: string[];
  closeCode: number | null;
  open: boolean;
  // The HTTP status the upgrade was refused with, when the script refused it.
  refused?: number;
}

export interface SocketScript {
  onOpen?: { text?: string; json?: unknown; delayMs?: number }[];
  afterFrames?: { frames: number; text?: string; json?: unknown }[];
  closeAfterMs?: number;
  closeCode?: number;
  terminateAfterMs?: number;
  // Refuse the upgrade with this HTTP status.
  refuse?: number;
}

export interface AnalyticsRecord {
  path: string;
  event: { event?: string; properties?: Record<string, unknown>; [key: string]: unknown };
}

export interface FakeCloud {
  url: string;
  apiBase: string;
  analyticsHost: string;
  pid: number;
  // `times` defaults to 1; Infinity makes a standing answer.
  script(route: { method?: string; path?: string; pathPrefix?: string; times?: number }, ...answers: ScriptedAnswer[]): Promise<void>;
  // Answers the requests held by `hang` (those of one path, or all); resolves with their count.
  // `count` releases only that many, the oldest first.
  release(route?: { path?: string; pathPrefix?: string; count?: number }, answer?: ScriptedAnswer): Promise<number>;
  scriptSocket(script: SocketScript): Promise<void>;
  // Sends a message on an open socket (the latest unless `index` names another), or closes it
  // with `close` as its code; false when that socket is not open.
  sendOnSocket(message: { index?: number; text?: string; json?: unknown; close?: number }): Promise<boolean>;
  requests(): Promise<RecordedRequest[]>;
  sockets(): Promise<RecordedSocket[]>;
  // CORS preflights (OPTIONS), kept apart from the requests.
  preflights(): Promise<{ path: string; rawUrl: string; headers: Record<string, string> }[]>;
  analytics(): Promise<AnalyticsRecord[]>;
  // Stateful asynchronous jobs: how many polls a new job takes (null: until finishJob), the jobs.
  jobs(settings?: { completeAfterPolls: number | null }): Promise<AsyncJobRecord[]>;
  finishJob(id: string, status?: "COMPLETED" | "FAILED", errorMessage?: string): Promise<void>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

export interface AsyncJobRecord {
  id: string;
  status: string;
  polls: number;
  completeAfterPolls: number | null;
  errorMessage: string | null;
}

const serverPath = fileURLToPath(new URL("./server.js", import.meta.url));

function waitForPort(child: ChildProcess): Promise<number> {
  return new Promise((resolve, reject) => {
    let seen = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /fake-cloud listening on (\d+)/.exec(seen);
      if (match) resolve(Number(match[1]));
    });
    child.once("exit", (code) => reject(new Error(`fake cloud exited early with ${code}: ${seen}`)));
    child.once("error", reject);
  });
}

export async function startFakeCloud(options: { livePort?: number } = {}): Promise<FakeCloud> {
  const args = [serverPath, "0", ...(options.livePort === undefined ? [] : [String(options.livePort)])];
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"] });
  const port = await waitForPort(child);
  const url = `http://127.0.0.1:${port}`;
  const post = async (path: string, body: unknown) => {
    const response = await fetch(`${url}${path}`, { method: "POST", body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`fake cloud control ${path}: ${response.status}`);
  };
  const get = async <T>(path: string): Promise<T> => (await (await fetch(`${url}${path}`)).json()) as T;
  return {
    url,
    apiBase: `${url}/api/v1`,
    analyticsHost: `${url}/analytics`,
    pid: child.pid!,
    script: (route, ...answers) =>
      post("/__control/script", { ...route, times: route.times === Infinity ? "always" : route.times, answers }),
    release: async (route = {}, answer) => {
      const response = await fetch(`${url}/__control/release`, { method: "POST", body: JSON.stringify({ ...route, answer }) });
      return ((await response.json()) as { released: number }).released;
    },
    scriptSocket: (script) => post("/__control/ws-script", script),
    sendOnSocket: async (message) => {
      const response = await fetch(`${url}/__control/ws-send`, { method: "POST", body: JSON.stringify(message) });
      return ((await response.json()) as { sent: boolean }).sent;
    },
    requests: () => get("/__control/requests"),
    sockets: () => get("/__control/sockets"),
    preflights: () => get("/__control/preflights"),
    analytics: () => get("/__control/analytics"),
    jobs: async (settings) =>
      (await (await fetch(`${url}/__control/jobs`, { method: "POST", body: JSON.stringify(settings ?? {}) })).json()) as AsyncJobRecord[],
    finishJob: (id, status = "COMPLETED", errorMessage) => post("/__control/job-finish", { id, status, error_message: errorMessage }),
    reset: () => post("/__control/reset", {}),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", () => resolve());
        process.kill(child.pid!, "SIGTERM");
      }),
  };
}

export function partBytes(part: RecordedPart): Buffer {
  return Buffer.from(part.dataBase64, "base64");
}
