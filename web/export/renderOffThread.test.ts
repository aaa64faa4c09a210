import { afterEach, describe, expect, it, vi } from "vitest";
import type { ExportBlock } from "./exportTypes";

type Behaviour = "fails-to-load" | "renders" | "render-error";

// A stand-in for the page's Worker: it loads or fails, then answers each request.
function fakeWorker(behaviour: Behaviour) {
  const created: FakeWorker[] = [];
  class FakeWorker {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    onmessageerror: (() => void) | null = null;
    terminated = false;
    requests: unknown[] = [];
    constructor() {
      created.push(this);
      queueMicrotask(() => {
        if (behaviour === "fails-to-load") this.onerror?.({ message: "kunde inte laddas" } as ErrorEvent);
        else this.onmessage?.({ data: { ready: true } } as MessageEvent);
      });
    }
    postMessage(request: { id: number } | { prepare: string }) {
      this.requests.push(request);
      if ("prepare" in request) return;
      queueMicrotask(() =>
        this.onmessage?.({
          data:
            behaviour === "renders"
              ? { id: request.id, bytes: new Uint8Array([7]) }
              : { id: request.id, error: "trasig" },
        } as MessageEvent),
      );
    }
    terminate() {
      this.terminated = true;
    }
  }
  return { FakeWorker, created };
}

const blocks: ExportBlock[] = [{ kind: "title", text: "Möte" }];

async function freshModule(behaviour: Behaviour) {
  vi.resetModules();
  const fake = fakeWorker(behaviour);
  vi.stubGlobal("Worker", fake.FakeWorker);
  const { prepareRenderer, renderOffThread } = await import("./renderOffThread");
  return { prepareRenderer, renderOffThread, created: fake.created };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("renderOffThread", () => {
  it("renders in one worker for every export", async () => {
    const { renderOffThread, created } = await freshModule("renders");
    const here = vi.fn(async () => new Uint8Array([1]));
    expect(await renderOffThread(blocks, "pdf", here)).toEqual(new Uint8Array([7]));
    expect(await renderOffThread(blocks, "docx", here)).toEqual(new Uint8Array([7]));
    expect(created).toHaveLength(1);
    expect(created[0]!.requests).toMatchObject([
      { format: "pdf", blocks },
      { format: "docx", blocks },
    ]);
    expect(here).not.toHaveBeenCalled();
  });

  it("renders on the page when the worker cannot load, and does not try again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { renderOffThread, created } = await freshModule("fails-to-load");
    const here = vi.fn(async () => new Uint8Array([1]));
    expect(await renderOffThread(blocks, "pdf", here)).toEqual(new Uint8Array([1]));
    expect(await renderOffThread(blocks, "pdf", here)).toEqual(new Uint8Array([1]));
    expect(created).toHaveLength(1);
    expect(created[0]!.terminated).toBe(true);
  });

  it("passes a rendering failure on instead of rendering twice", async () => {
    const { renderOffThread } = await freshModule("render-error");
    const here = vi.fn(async () => new Uint8Array([1]));
    await expect(renderOffThread(blocks, "pdf", here)).rejects.toThrow("trasig");
    expect(here).not.toHaveBeenCalled();
  });

  it("readies the renderer in the worker that then renders the export", async () => {
    const { prepareRenderer, renderOffThread, created } = await freshModule("renders");
    const here = vi.fn(async () => new Uint8Array([1]));
    prepareRenderer("pdf", here);
    await vi.waitFor(() => expect(created[0]?.requests).toEqual([{ prepare: "pdf" }]));
    expect(await renderOffThread(blocks, "pdf", here)).toEqual(new Uint8Array([7]));
    expect(created).toHaveLength(1);
    expect(here).not.toHaveBeenCalled();
  });

  it("readies the renderer on the page when there is no worker", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { prepareRenderer } = await freshModule("fails-to-load");
    const here = vi.fn(async () => new Uint8Array([1]));
    prepareRenderer("docx", here);
    await vi.waitFor(() => expect(here).toHaveBeenCalledOnce());
  });
});
