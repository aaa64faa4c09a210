// Runs the PDF and Word renderers in a worker when the page can start one; otherwise, or when
// the worker cannot be loaded, on the page's own thread. One worker serves every export.
import type { ExportBlock } from "./exportTypes";
import type { RenderReply, RenderRequest } from "./renderWorker";

type Waiter = { resolve: (bytes: Uint8Array) => void; reject: (error: Error) => void };

class WorkerUnavailable extends Error {}

// Longest wait for a new worker to report that it runs; after it the page renders by itself.
const startTimeoutMs = 10_000;

let started: Promise<Worker | null> | null = null;
const waiting = new Map<number, Waiter>();
let nextId = 1;

function failAll(error: Error): void {
  for (const waiter of waiting.values()) waiter.reject(error);
  waiting.clear();
}

function startWorker(): Promise<Worker | null> {
  if (typeof Worker === "undefined") return Promise.resolve(null);
  return new Promise((settle) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./renderWorker.ts", import.meta.url), { type: "module" });
    } catch (error) {
      console.warn("[export] Renderingen körs i fönstret:", error);
      settle(null);
      return;
    }
    let gaveUp = false;
    const giveUp = (reason: unknown) => {
      clearTimeout(timer);
      if (gaveUp) return;
      gaveUp = true;
      console.warn("[export] Renderingen körs i fönstret:", reason);
      worker.terminate();
      started = Promise.resolve(null);
      failAll(new WorkerUnavailable(String(reason)));
      settle(null);
    };
    const timer = setTimeout(() => giveUp("arbetaren startade inte"), startTimeoutMs);
    worker.onerror = (event) => giveUp(event.message || "arbetaren kunde inte laddas");
    worker.onmessageerror = () => giveUp("svaret kunde inte läsas");
    worker.onmessage = (event: MessageEvent<RenderReply>) => {
      const reply = event.data;
      if ("ready" in reply) {
        clearTimeout(timer);
        settle(worker);
        return;
      }
      const waiter = waiting.get(reply.id);
      waiting.delete(reply.id);
      if (!waiter) return;
      if ("bytes" in reply) waiter.resolve(reply.bytes);
      else waiter.reject(new Error(reply.error));
    };
  });
}

// Gets a renderer ready before it is needed (the export dialog opens): the worker starts and
// fetches and runs the renderer once, so that the first export is as quick as the later ones.
// Where there is no worker, `prepareHere` does the same on the page. Never fails.
export function prepareRenderer(format: "pdf" | "docx", prepareHere: () => Promise<unknown>): void {
  started ??= startWorker();
  void started
    .then((worker) => {
      if (worker) worker.postMessage({ prepare: format } satisfies RenderRequest);
      else return prepareHere();
    })
    .catch((error: unknown) => console.warn("[export] Renderaren kunde inte förberedas:", error));
}

export async function renderOffThread(
  blocks: readonly ExportBlock[],
  format: "pdf" | "docx",
  renderHere: () => Promise<Uint8Array>,
): Promise<Uint8Array> {
  started ??= startWorker();
  const worker = await started;
  if (!worker) return renderHere();
  const id = nextId++;
  try {
    return await new Promise<Uint8Array>((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      worker.postMessage({ id, format, blocks: [...blocks] } satisfies RenderRequest);
    });
  } catch (error) {
    if (error instanceof WorkerUnavailable) return renderHere();
    throw error;
  }
}
