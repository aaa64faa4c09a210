// Stateful asynchronous jobs of the fake service. A POST "/jobs" with the field "async" = "true"
// makes a job answered "PENDING" (the same idempotency key gives the same job); each long poll
// moves it on: "PROCESSING" after the first, "COMPLETED" after `completeAfterPolls`, or when a
// control call finishes it (also as "FAILED" with a message). While nothing changes, a poll is
// held for its `wait` seconds or until the job changes. An unknown async id is answered 404.
import { job as finishedJob } from "./defaults.js";

const PREFIX = "async-job-";
let jobs = new Map(); // id -> { id, status, polls, completeAfterPolls, errorMessage, waiters }
let byKey = new Map();
let counter = 0;
let settings = { completeAfterPolls: 2 };

export function isAsyncJobId(id) {
  return id.startsWith(PREFIX);
}

function view(entry) {
  if (entry.status === "COMPLETED") return finishedJob(entry.id);
  if (entry.status === "FAILED") return { ...finishedJob(entry.id), status: "FAILED", error_message: entry.errorMessage };
  return { id: entry.id, status: entry.status, error_message: null, result: null, analysis: null };
}

function change(entry, status, errorMessage = null) {
  entry.status = status;
  entry.errorMessage = errorMessage;
  for (const wake of entry.waiters.splice(0)) wake();
}

export function createAsyncJob(key) {
  if (key && byKey.has(key)) return { status: 202, body: view(jobs.get(byKey.get(key))) };
  const id = `${PREFIX}${++counter}`;
  const entry = { id, status: "PENDING", polls: 0, completeAfterPolls: settings.completeAfterPolls, errorMessage: null, waiters: [] };
  jobs.set(id, entry);
  if (key) byKey.set(key, id);
  return { status: 202, body: view(entry) };
}

export async function pollAsyncJob(id, waitS) {
  const entry = jobs.get(id);
  if (!entry) return { status: 404, body: { detail: "Jobbet finns inte." } };
  if (entry.status === "COMPLETED" || entry.status === "FAILED") return { status: 200, body: view(entry) };
  entry.polls += 1;
  if (entry.completeAfterPolls !== null && entry.polls >= entry.completeAfterPolls) change(entry, "COMPLETED");
  else if (entry.status === "PENDING") change(entry, "PROCESSING");
  else if (waitS > 0) {
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, waitS * 1000);
      entry.waiters.push(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
  return { status: 200, body: view(entry) };
}

export function jobsControl(path, body) {
  switch (path) {
    case "/__control/jobs":
      // { completeAfterPolls: number | null } for jobs made from now on (null: only by a control call)
      if ("completeAfterPolls" in body) settings = { completeAfterPolls: body.completeAfterPolls };
      return [...jobs.values()].map(({ waiters: _w, ...rest }) => rest);
    case "/__control/job-finish": {
      const entry = jobs.get(body.id);
      if (!entry) return { found: false };
      change(entry, body.status ?? "COMPLETED", body.error_message ?? null);
      return { found: true };
    }
    default:
      return null;
  }
}

export function resetJobs() {
  for (const entry of jobs.values()) for (const wake of entry.waiters.splice(0)) wake();
  jobs = new Map();
  byKey = new Map();
  settings = { completeAfterPolls: 2 };
}
