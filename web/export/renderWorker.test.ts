import { afterEach, describe, expect, it, vi } from "vitest";
import { preparationBlocks } from "./preparation";

const mocks = vi.hoisted(() => ({
  renderPdf: vi.fn(async () => new Uint8Array([1, 2])),
  renderDocx: vi.fn(async () => new Uint8Array([3])),
  loadPdf: vi.fn(),
  loadDocx: vi.fn(),
}));
vi.mock("./lazy", () => ({
  loadPdfRenderer: mocks.loadPdf.mockImplementation(async () => ({ renderPdf: mocks.renderPdf })),
  loadDocxRenderer: mocks.loadDocx.mockImplementation(async () => ({ renderDocx: mocks.renderDocx })),
}));

// The worker's global scope: what it posts, and its message handler.
const posted: unknown[] = [];
const scope = {
  onmessage: null as ((event: { data: unknown }) => void) | null,
  postMessage: (m: unknown) => void posted.push(m),
};
vi.stubGlobal("self", scope);
await import("./renderWorker");

afterEach(() => {
  posted.length = 0;
});

describe("the render worker", () => {
  it("says it runs, readies a renderer without answering, and renders on request", async () => {
    expect(posted).toEqual([{ ready: true }]);
    posted.length = 0;
    scope.onmessage!({ data: { prepare: "pdf" } });
    await vi.waitFor(() => expect(mocks.renderPdf).toHaveBeenCalledWith(preparationBlocks));
    expect(posted).toEqual([]);
    const blocks = [{ kind: "title", text: "Möte" }];
    scope.onmessage!({ data: { id: 4, format: "pdf", blocks } });
    await vi.waitFor(() => expect(posted).toEqual([{ id: 4, bytes: new Uint8Array([1, 2]) }]));
    expect(mocks.renderPdf).toHaveBeenLastCalledWith(blocks);
    expect(mocks.loadDocx).not.toHaveBeenCalled();
  });

  it("keeps a failed preparation to itself", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    mocks.renderDocx.mockRejectedValueOnce(new Error("trasig"));
    scope.onmessage!({ data: { prepare: "docx" } });
    await vi.waitFor(() => expect(warned).toHaveBeenCalled());
    expect(posted).toEqual([]);
    warned.mockRestore();
  });
});
