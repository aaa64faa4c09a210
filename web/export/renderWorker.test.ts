import { afterEach, describe, expect, it, vi } from "vitest";
import type { ExportBlock } from "./exportTypes";
import { preparationBlocks } from "./preparation";

// Each builder the renderers make: the parts it was given, and whether it was finished.
const builders: { format: string; parts: unknown[]; finished: boolean }[] = [];
const mocks = vi.hoisted(() => ({ loadPdf: vi.fn(), loadDocx: vi.fn(), failNext: { value: false } }));

function fakeBuilder(format: string, bytes: number[]) {
  const record = { format, parts: [] as unknown[], finished: false };
  builders.push(record);
  return {
    add: (blocks: unknown) => {
      if (mocks.failNext.value) {
        mocks.failNext.value = false;
        throw new Error("trasig");
      }
      record.parts.push(blocks);
    },
    finish: async () => {
      record.finished = true;
      return new Uint8Array(bytes);
    },
  };
}

vi.mock("./lazy", () => ({
  loadPdfRenderer: mocks.loadPdf.mockImplementation(async () => ({
    createPdfBuilder: async () => fakeBuilder("pdf", [1, 2]),
  })),
  loadDocxRenderer: mocks.loadDocx.mockImplementation(async () => ({
    createDocxBuilder: async () => fakeBuilder("docx", [3]),
  })),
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
  builders.length = 0;
});

const title = (text: string): ExportBlock[] => [{ kind: "title", text }];

describe("the render worker", () => {
  it("says it runs, readies a renderer without answering, and draws a document part by part", async () => {
    expect(posted).toEqual([{ ready: true }]);
    posted.length = 0;
    scope.onmessage!({ data: { prepare: "pdf" } });
    await vi.waitFor(() =>
      expect(builders).toMatchObject([{ format: "pdf", parts: [preparationBlocks], finished: true }]),
    );
    expect(posted).toEqual([]);
    builders.length = 0;

    // Sent at once, as the page may: each part waits for the one before it.
    scope.onmessage!({ data: { id: 4, format: "pdf", blocks: title("Ett"), last: false } });
    scope.onmessage!({ data: { id: 4, format: "pdf", blocks: title("Två"), last: false } });
    scope.onmessage!({ data: { id: 4, format: "pdf", blocks: [], last: true } });
    await vi.waitFor(() =>
      expect(posted).toEqual([
        { id: 4, added: true },
        { id: 4, added: true },
        { id: 4, bytes: new Uint8Array([1, 2]) },
      ]),
    );
    expect(builders).toEqual([{ format: "pdf", parts: [title("Ett"), title("Två"), []], finished: true }]);
    expect(mocks.loadDocx).not.toHaveBeenCalled();
  });

  it("drops a cancelled document's later parts and answers a failed one once", async () => {
    scope.onmessage!({ data: { id: 5, format: "docx", blocks: title("Ett"), last: false } });
    scope.onmessage!({ data: { id: 5, cancel: true } });
    scope.onmessage!({ data: { id: 5, format: "docx", blocks: [], last: true } });
    mocks.failNext.value = true;
    scope.onmessage!({ data: { id: 6, format: "docx", blocks: title("Trasig"), last: false } });
    scope.onmessage!({ data: { id: 6, format: "docx", blocks: [], last: true } });
    scope.onmessage!({ data: { id: 7, format: "docx", blocks: [], last: true } });
    await vi.waitFor(() => expect(posted).toContainEqual({ id: 7, bytes: new Uint8Array([3]) }));
    expect(posted.filter((reply) => (reply as { id: number }).id !== 7)).toEqual([{ id: 6, error: "trasig" }]);
    // Only the document that went through is finished; the cancelled one was never drawn.
    expect(builders.filter((builder) => builder.finished).map((builder) => builder.parts)).toEqual([[[]]]);
    expect(builders.flatMap((builder) => builder.parts)).not.toContainEqual(title("Ett"));
  });

  it("keeps a failed preparation to itself", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    mocks.failNext.value = true;
    scope.onmessage!({ data: { prepare: "docx" } });
    await vi.waitFor(() => expect(warned).toHaveBeenCalled());
    expect(posted).toEqual([]);
    warned.mockRestore();
  });
});
