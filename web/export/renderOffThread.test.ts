import { afterEach, describe, expect, it, vi } from "vitest";
import type { DocumentBuilder, ExportBlock } from "./exportTypes";
import type { RenderRequest } from "./renderWorker";

type Behaviour = "fails-to-load" | "renders" | "render-error" | "held";

// A stand-in for the page's Worker: it loads or fails, then answers each part of a document
// ("added", or the bytes for the last), at once or, when held, only when the test says.
function fakeWorker(behaviour: Behaviour) {
  const created: FakeWorker[] = [];
  class FakeWorker {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    onmessageerror: (() => void) | null = null;
    terminated = false;
    requests: RenderRequest[] = [];
    held: (() => void)[] = [];
    constructor() {
      created.push(this);
      queueMicrotask(() => {
        if (behaviour === "fails-to-load") this.onerror?.({ message: "kunde inte laddas" } as ErrorEvent);
        else this.onmessage?.({ data: { ready: true } } as MessageEvent);
      });
    }
    postMessage(request: RenderRequest) {
      this.requests.push(request);
      if ("prepare" in request || "cancel" in request) return;
      const answer = () =>
        this.onmessage?.({
          data:
            behaviour === "render-error"
              ? { id: request.id, error: "trasig" }
              : request.last
                ? { id: request.id, bytes: new Uint8Array([7]) }
                : { id: request.id, added: true },
        } as MessageEvent);
      if (behaviour === "held") this.held.push(answer);
      else queueMicrotask(answer);
    }
    terminate() {
      this.terminated = true;
    }
  }
  return { FakeWorker, created };
}

const blocks: ExportBlock[] = [{ kind: "title", text: "Möte" }];

function pageBuilder() {
  const added: (readonly ExportBlock[])[] = [];
  const builder: DocumentBuilder = {
    add: (part) => void added.push(part),
    finish: async () => new Uint8Array([1]),
  };
  return { here: vi.fn(async () => builder), added };
}

async function freshModule(behaviour: Behaviour) {
  vi.resetModules();
  const fake = fakeWorker(behaviour);
  vi.stubGlobal("Worker", fake.FakeWorker);
  const module = await import("./renderOffThread");
  return { ...module, created: fake.created };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("renderOffThread", () => {
  it("renders in one worker for every export", async () => {
    const { renderOffThread, created } = await freshModule("renders");
    const { here } = pageBuilder();
    expect(await renderOffThread(blocks, "pdf", here)).toEqual(new Uint8Array([7]));
    expect(await renderOffThread(blocks, "docx", here)).toEqual(new Uint8Array([7]));
    expect(created).toHaveLength(1);
    const parts = created[0]!.requests as { id: number }[];
    expect(parts).toMatchObject([
      { format: "pdf", blocks, last: false },
      { format: "pdf", blocks: [], last: true },
      { format: "docx", blocks, last: false },
      { format: "docx", blocks: [], last: true },
    ]);
    expect(parts[0]!.id).toBe(parts[1]!.id);
    expect(parts[2]!.id).not.toBe(parts[0]!.id);
    expect(here).not.toHaveBeenCalled();
  });

  it("renders on the page when the worker cannot load, and does not try again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { renderOffThread, created } = await freshModule("fails-to-load");
    const { here, added } = pageBuilder();
    expect(await renderOffThread(blocks, "pdf", here)).toEqual(new Uint8Array([1]));
    expect(await renderOffThread(blocks, "pdf", here)).toEqual(new Uint8Array([1]));
    expect(created).toHaveLength(1);
    expect(created[0]!.terminated).toBe(true);
    expect(added).toEqual([blocks, [], blocks, []]);
  });

  it("passes a rendering failure on instead of rendering twice", async () => {
    const { renderOffThread } = await freshModule("render-error");
    const { here } = pageBuilder();
    await expect(renderOffThread(blocks, "pdf", here)).rejects.toThrow("trasig");
    expect(here).not.toHaveBeenCalled();
  });

  it("sends a document's parts one at a time, each settled once the worker has drawn it", async () => {
    const { openDocument, created } = await freshModule("held");
    const { here } = pageBuilder();
    const document = openDocument("pdf", here);
    let firstDone = false;
    const first = document.add(blocks).then(() => (firstDone = true));
    const second = document.add([{ kind: "title", text: "Andra" }]);
    await vi.waitFor(() => expect(created[0]?.requests).toHaveLength(1));
    expect(firstDone).toBe(false);
    created[0]!.held.shift()!();
    await first;
    await vi.waitFor(() => expect(created[0]!.requests).toHaveLength(2));
    created[0]!.held.shift()!();
    await second;
    const finished = document.finish();
    await vi.waitFor(() => expect(created[0]!.requests).toHaveLength(3));
    created[0]!.held.shift()!();
    expect(await finished).toEqual(new Uint8Array([7]));
  });

  it("fails what waits on a cancelled document and tells the worker to drop it", async () => {
    const { openDocument, created } = await freshModule("held");
    const document = openDocument("docx", pageBuilder().here);
    const waiting = document.add(blocks);
    await vi.waitFor(() => expect(created[0]?.requests).toHaveLength(1));
    document.cancel();
    await expect(waiting).rejects.toMatchObject({ name: "AbortError" });
    await expect(document.add(blocks)).rejects.toMatchObject({ name: "AbortError" });
    const [part, cancel] = created[0]!.requests as { id: number }[];
    expect(cancel).toEqual({ id: part!.id, cancel: true });
    expect(created[0]!.requests).toHaveLength(2);
  });

  it("readies the renderer in the worker that then renders the export", async () => {
    const { prepareRenderer, renderOffThread, created } = await freshModule("renders");
    const prepareHere = vi.fn(async () => {});
    prepareRenderer("pdf", prepareHere);
    await vi.waitFor(() => expect(created[0]?.requests).toEqual([{ prepare: "pdf" }]));
    expect(await renderOffThread(blocks, "pdf", pageBuilder().here)).toEqual(new Uint8Array([7]));
    expect(created).toHaveLength(1);
    expect(prepareHere).not.toHaveBeenCalled();
  });

  it("readies the renderer on the page when there is no worker", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { prepareRenderer } = await freshModule("fails-to-load");
    const prepareHere = vi.fn(async () => {});
    prepareRenderer("docx", prepareHere);
    await vi.waitFor(() => expect(prepareHere).toHaveBeenCalledOnce());
  });
});
