/// <reference lib="webworker" />
// Renders PDF and Word documents away from the window's thread, so that a long meeting does not
// freeze the window. The renderers are fetched into the worker on first use, as in the page. A
// document comes in parts, in order; each part is answered once it is drawn, the last with the
// document's bytes.
import type { DocumentBuilder, ExportBlock } from "./exportTypes";
import { loadDocxRenderer, loadPdfRenderer } from "./lazy";
import { preparationBlocks } from "./preparation";

export type RenderRequest =
  | { id: number; format: "pdf" | "docx"; blocks: ExportBlock[]; last: boolean }
  | { id: number; cancel: true }
  | { prepare: "pdf" | "docx" };

export type RenderReply =
  { ready: true } | { id: number; added: true } | { id: number; bytes: Uint8Array } | { id: number; error: string };

const scope = self as unknown as DedicatedWorkerGlobalScope;

async function createBuilder(format: "pdf" | "docx"): Promise<DocumentBuilder> {
  if (format === "pdf") return (await loadPdfRenderer<typeof import("./renderPdf")>()).createPdfBuilder();
  return (await loadDocxRenderer<typeof import("./renderDocx")>()).createDocxBuilder();
}

async function render(format: "pdf" | "docx", blocks: readonly ExportBlock[]): Promise<Uint8Array> {
  const builder = await createBuilder(format);
  builder.add(blocks);
  return builder.finish();
}

// The documents being drawn: each part waits for the ones before it. A document that failed or
// was cancelled is no longer here, and its later parts are dropped.
const documents = new Map<number, Promise<DocumentBuilder | null>>();
const dropped = new Set<number>();

function drop(id: number): void {
  documents.delete(id);
  dropped.add(id);
}

function fail(id: number, error: unknown): void {
  drop(id);
  scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) } satisfies RenderReply);
}

function draw(request: { id: number; format: "pdf" | "docx"; blocks: ExportBlock[]; last: boolean }): void {
  const { id } = request;
  if (dropped.has(id)) return;
  const before =
    documents.get(id) ??
    createBuilder(request.format).catch((error: unknown) => {
      fail(id, error);
      return null;
    });
  const after = before.then(async (builder) => {
    if (!builder || !documents.has(id)) return null;
    try {
      builder.add(request.blocks);
      if (!request.last) {
        scope.postMessage({ id, added: true } satisfies RenderReply);
        return builder;
      }
      const bytes = await builder.finish();
      documents.delete(id);
      scope.postMessage({ id, bytes } satisfies RenderReply, [bytes.buffer]);
    } catch (error) {
      fail(id, error);
    }
    return null;
  });
  documents.set(id, after);
}

scope.onmessage = (event: MessageEvent<RenderRequest>) => {
  const request = event.data;
  if ("prepare" in request) {
    render(request.prepare, preparationBlocks).catch((error: unknown) =>
      console.warn("[export] Renderaren kunde inte förberedas:", error),
    );
    return;
  }
  if ("cancel" in request) {
    drop(request.id);
    return;
  }
  draw(request);
};

scope.postMessage({ ready: true } satisfies RenderReply);
