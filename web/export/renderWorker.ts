/// <reference lib="webworker" />
// Renders PDF and Word documents away from the window's thread, so that a long meeting does not
// freeze the window. The renderers are fetched into the worker on first use, as in the page.
import type { ExportBlock } from "./exportTypes";
import { loadDocxRenderer, loadPdfRenderer } from "./lazy";
import { preparationBlocks } from "./preparation";

export type RenderRequest = { id: number; format: "pdf" | "docx"; blocks: ExportBlock[] } | { prepare: "pdf" | "docx" };

export type RenderReply = { ready: true } | { id: number; bytes: Uint8Array } | { id: number; error: string };

const scope = self as unknown as DedicatedWorkerGlobalScope;

async function render(format: "pdf" | "docx", blocks: readonly ExportBlock[]): Promise<Uint8Array> {
  if (format === "pdf") return (await loadPdfRenderer<typeof import("./renderPdf")>()).renderPdf(blocks);
  return (await loadDocxRenderer<typeof import("./renderDocx")>()).renderDocx(blocks);
}

scope.onmessage = (event: MessageEvent<RenderRequest>) => {
  const request = event.data;
  if ("prepare" in request) {
    render(request.prepare, preparationBlocks).catch((error: unknown) =>
      console.warn("[export] Renderaren kunde inte förberedas:", error),
    );
    return;
  }
  render(request.format, request.blocks).then(
    (bytes) => scope.postMessage({ id: request.id, bytes } satisfies RenderReply, [bytes.buffer]),
    (error: unknown) =>
      scope.postMessage({
        id: request.id,
        error: error instanceof Error ? error.message : String(error),
      } satisfies RenderReply),
  );
};

scope.postMessage({ ready: true } satisfies RenderReply);
