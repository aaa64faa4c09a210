/// <reference lib="webworker" />
// Renders PDF and Word documents away from the window's thread, so that a long meeting does not
// freeze the window. The renderers are fetched into the worker on first use, as in the page.
import type { ExportBlock } from "./exportTypes";
import { loadDocxRenderer, loadPdfRenderer } from "./lazy";

export interface RenderRequest {
  id: number;
  format: "pdf" | "docx";
  blocks: ExportBlock[];
}

export type RenderReply = { ready: true } | { id: number; bytes: Uint8Array } | { id: number; error: string };

const scope = self as unknown as DedicatedWorkerGlobalScope;

async function render(request: RenderRequest): Promise<Uint8Array> {
  if (request.format === "pdf") return (await loadPdfRenderer<typeof import("./renderPdf")>()).renderPdf(request.blocks);
  return (await loadDocxRenderer<typeof import("./renderDocx")>()).renderDocx(request.blocks);
}

scope.onmessage = (event: MessageEvent<RenderRequest>) => {
  const request = event.data;
  render(request).then(
    (bytes) => scope.postMessage({ id: request.id, bytes } satisfies RenderReply, [bytes.buffer]),
    (error: unknown) =>
      scope.postMessage({ id: request.id, error: error instanceof Error ? error.message : String(error) } satisfies RenderReply),
  );
};

scope.postMessage({ ready: true } satisfies RenderReply);
