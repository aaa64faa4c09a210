// The PDF and Word renderers and the zip writer are chunks of their own, fetched on first use;
// the promise of each is kept, so a chunk is fetched once and reused.
type PdfChunk = typeof import("./renderPdf");
type DocxChunk = typeof import("./renderDocx");
type ZipChunk = typeof import("./zip");

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => {
    loading ??= load().catch((error: unknown) => {
      loading = null; // a failed fetch may succeed on the next export
      throw error;
    });
    return loading;
  };
}

export const loadPdfRenderer = once<PdfChunk>(() => import("./renderPdf"));
export const loadDocxRenderer = once<DocxChunk>(() => import("./renderDocx"));
export const loadZipWriter = once<ZipChunk>(() => import("./zip"));
