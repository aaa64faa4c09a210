// The export's renderers and the ZIP writer are large and rarely used: each is fetched the first
// time an export needs it and kept by the module loader for later exports. Callers name the
// module's type where they use it:
//   const { renderPdf } = await loadPdfRenderer<typeof import("./renderPdf")>();

import { loadFrom } from "../native/lazy";

const pdfRenderer = import.meta.glob("./renderPdf.ts");
const docxRenderer = import.meta.glob("./renderDocx.ts");
const zipWriter = import.meta.glob("./zip.ts");

export function loadPdfRenderer<M = unknown>(): Promise<M> {
  return loadFrom<M>(pdfRenderer, "./renderPdf.ts");
}

export function loadDocxRenderer<M = unknown>(): Promise<M> {
  return loadFrom<M>(docxRenderer, "./renderDocx.ts");
}

export function loadZipWriter<M = unknown>(): Promise<M> {
  return loadFrom<M>(zipWriter, "./zip.ts");
}
