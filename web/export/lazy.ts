// The export's renderers and the ZIP writer are large and rarely used: each is fetched the first
// time an export needs it and kept by the module loader for later exports. Callers name the
// module's type where they use it:
//   const { renderPdf } = await loadPdfRenderer<typeof import("./renderPdf")>();

import { lazyModule } from "../native/lazy";

export const loadPdfRenderer = /* @__PURE__ */ lazyModule(import.meta.glob("./renderPdf.ts"), "./renderPdf.ts");
export const loadDocxRenderer = /* @__PURE__ */ lazyModule(import.meta.glob("./renderDocx.ts"), "./renderDocx.ts");
export const loadZipWriter = /* @__PURE__ */ lazyModule(import.meta.glob("./zip.ts"), "./zip.ts");
