// The export dialog in chromium against the fake native side: a PDF through the save dialog,
// rendered in the worker whose chunks are fetched once over two exports; a cancelled dialog
// writes nothing.
process.env.TZ = "Europe/Stockholm";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type Chromium } from "../browser/chromium.ts";
import { serveStatic, type StaticServer } from "../browser/staticServer.ts";
import { installFakeNative, nativeCalls } from "../fake-native/index.ts";
import { tool, writeTemp } from "./tools";

const pageRoot = fileURLToPath(new URL("./page/", import.meta.url));
const webModules = resolve(pageRoot, "../../../../web/node_modules");
let server: StaticServer;
let browser: Chromium;

beforeAll(async () => {
  const outDir = mkdtempSync(join(tmpdir(), "vokt-export-page-"));
  await build({
    root: pageRoot,
    configFile: false,
    logLevel: "warn",
    worker: { format: "es" },
    build: { outDir, emptyOutDir: true, modulePreload: false },
    // The page's own imports come from the web project's packages, as the interface's do.
    resolve: { alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: `${webModules}/$1$2` }] },
  });
  server = await serveStatic(outDir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("export dialog in the browser", () => {
  it("saves a PDF where the user chose, fetches the renderer once and writes nothing when cancelled", async () => {
    await installFakeNative(browser.context, {
      answers: {
        "plugin:dialog|save": { sequence: [{ value: "/home/u/Möte.pdf" }, { value: "/home/u/Igen.pdf" }, { value: null }] },
      },
    });
    const page = await browser.context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    // A worker that cannot start is reported on the console before the page renders by itself.
    page.on("console", (message) => {
      if (message.text().includes("[export]")) errors.push(message.text());
    });
    await page.goto(`${server.url}/`);

    const exportOnce = async () => {
      await page.getByLabel("PDF (.pdf)").check();
      await page.getByRole("button", { name: "Exportera", exact: true }).click();
    };

    await exportOnce();
    const writes = async (count: number) => {
      await page.waitForFunction((n) => window.__voktFake.callsOf("plugin:fs|write_file").length >= n, count);
      return nativeCalls(page, "plugin:fs|write_file");
    };
    const first = (await writes(1))[0]!;
    expect(first.args.path).toBe("/home/u/Möte.pdf");
    const saves = await nativeCalls(page, "plugin:dialog|save");
    expect(saves[0]!.args).toMatchObject({
      defaultPath: "2025-03-03 1405 – Tur 1 vi går igenom budgeten för året.pdf",
      filters: [{ name: "PDF-dokument", extensions: ["pdf"] }],
    });
    const bytes = Buffer.from(first.args.data as string, "base64");
    expect(bytes.subarray(0, 5).toString()).toBe("%PDF-");
    expect(await tool("qpdf", ["--check", writeTemp("browser.pdf", bytes)])).toContain("No syntax or stream encoding errors");

    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Öppna" }).click();
    await exportOnce();
    const second = (await writes(2))[1]!;
    expect(second.args.path).toBe("/home/u/Igen.pdf");

    const fetched = (pattern: RegExp) => server.requests.filter((path) => pattern.test(path)).length;
    expect(fetched(/renderWorker/)).toBe(1);
    expect(fetched(/render-?pdf/i)).toBe(1);
    // The dialog first showed Word, whose renderer it readied then; the kept choice is PDF since.
    expect(fetched(/render-?docx/i)).toBe(1);

    await page.getByRole("button", { name: "Öppna" }).click();
    await exportOnce();
    await page.waitForFunction(() => window.__voktFake.callsOf("plugin:dialog|save").length === 3);
    await page.getByRole("button", { name: "Exportera", exact: true }).waitFor();
    expect(await nativeCalls(page, "plugin:fs|write_file")).toHaveLength(2);
    expect(await page.getByRole("dialog").count()).toBe(1);
    expect(errors).toEqual([]);
  });
});
