import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Chunk files take their module's name in kebab case ("renderPdf" becomes "render-pdf-<hash>.js").
export function chunkName(name: string): string {
  return name.replace(/([a-z0-9])([A-Z])/g, "$1-$2").toLowerCase();
}

// The build output is embedded in the program; it is served from vokt://localhost/.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  // The export's render worker fetches its renderers as chunks of their own.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: "es2022",
    // The engines that run the page all know oklch() colours: keep the theme's colours as written
    // instead of hex and lab() stand-ins.
    cssTarget: ["chrome111", "safari16.4", "firefox128"],
    modulePreload: false,
    rolldownOptions: {
      output: {
        chunkFileNames: (chunk) => `assets/${chunkName(chunk.name)}-[hash].js`,
      },
    },
  },
});
