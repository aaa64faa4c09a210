// Runs the PDF and Word renderers in a worker when the page can start one; otherwise, or when
// the worker cannot be loaded, on the page's own thread. One worker serves every export; a
// document goes to it in parts (one meeting at a time), each answered once it is drawn.
import type { DocumentBuilder, ExportBlock } from "./exportTypes";
import type { RenderReply, RenderRequest } from "./renderWorker";

type Waiter = { resolve: (bytes: Uint8Array | null) => void; reject: (error: Error) => void };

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
      else if ("added" in reply) waiter.resolve(null);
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

// One document being rendered: parts added in order (each settles once drawn), then its bytes.
// `cancel` drops it; what still waits on it fails as aborted.
export interface RenderingDocument {
  add(blocks: readonly ExportBlock[]): Promise<void>;
  finish(): Promise<Uint8Array>;
  cancel(): void;
}

export function openDocument(format: "pdf" | "docx", buildHere: () => Promise<DocumentBuilder>): RenderingDocument {
  started ??= startWorker();
  const worker = started;
  const id = nextId++;
  let here: Promise<DocumentBuilder> | null = null;
  let cancelled = false;
  let drawnInWorker = false;
  // Parts go out one after another, so that the worker gets them in order.
  let previous: Promise<unknown> = Promise.resolve();

  const drawHere = async (blocks: readonly ExportBlock[], last: boolean) => {
    here ??= buildHere();
    const builder = await here;
    builder.add(blocks);
    return last ? builder.finish() : null;
  };

  const send = (blocks: readonly ExportBlock[], last: boolean) => {
    const sent = previous.then(async (): Promise<Uint8Array | null> => {
      if (cancelled) throw new DOMException("Exporten avbröts", "AbortError");
      const running = await worker;
      if (!running) return drawHere(blocks, last);
      try {
        const answer = await new Promise<Uint8Array | null>((resolve, reject) => {
          waiting.set(id, { resolve, reject });
          running.postMessage({ id, format, blocks: [...blocks], last } satisfies RenderRequest);
        });
        drawnInWorker = true;
        return answer;
      } catch (error) {
        // A worker that went away before it drew anything of this document: the page draws it.
        if (error instanceof WorkerUnavailable && !drawnInWorker) return drawHere(blocks, last);
        throw error;
      }
    });
    previous = sent.catch(() => {});
    return sent;
  };

  return {
    add: async (blocks) => {
      await send(blocks, false);
    },
    finish: async () => {
      const bytes = await send([], true);
      if (!bytes) throw new Error("Dokumentet blev inte klart");
      return bytes;
    },
    cancel: () => {
      if (cancelled) return;
      cancelled = true;
      const waiter = waiting.get(id);
      waiting.delete(id);
      waiter?.reject(new DOMException("Exporten avbröts", "AbortError"));
      void worker.then((running) => running?.postMessage({ id, cancel: true } satisfies RenderRequest));
    },
  };
}

// A whole document at once, as `openDocument` renders it.
export async function renderOffThread(
  blocks: readonly ExportBlock[],
  format: "pdf" | "docx",
  buildHere: () => Promise<DocumentBuilder>,
): Promise<Uint8Array> {
  const document = openDocument(format, buildHere);
  await document.add(blocks);
  return document.finish();
}
