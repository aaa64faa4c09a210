// Real tools over exported files: qpdf, poppler, LibreOffice, Info-ZIP and Python's zip and XML readers.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

export const workDir = mkdtempSync(join(tmpdir(), "vokt-export-"));
// First pages as PNG stay in the build folder for a person to look at.
export const artefactDir = process.env.VOKT_TEST_ARTEFACTS ?? resolve(here, "../../../build/test-artefacts/export");
mkdirSync(artefactDir, { recursive: true });

export function writeTemp(name: string, bytes: Uint8Array): string {
  const path = join(workDir, name);
  writeFileSync(path, bytes);
  return path;
}

export async function tool(command: string, args: string[]): Promise<string> {
  const { stdout } = await run(command, args, { maxBuffer: 64 * 1024 * 1024, encoding: "utf8" });
  return stdout;
}

export async function pdfInfo(path: string): Promise<Record<string, string>> {
  const out = await tool("pdfinfo", ["-enc", "UTF-8", path]);
  const info: Record<string, string> = {};
  for (const line of out.split("\n")) {
    const match = /^([A-Za-z ]+):\s*(.*)$/.exec(line);
    if (match) info[match[1]!] = match[2]!;
  }
  return info;
}

export async function pdfPages(path: string): Promise<string[]> {
  const text = await tool("pdftotext", ["-enc", "UTF-8", path, "-"]);
  return text.split("\f").slice(0, -1);
}

export interface WordBox {
  page: number;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
  text: string;
}

export async function pdfWords(path: string): Promise<WordBox[]> {
  const html = await tool("pdftotext", ["-bbox", "-enc", "UTF-8", path, "-"]);
  const words: WordBox[] = [];
  let page = 0;
  for (const line of html.split("\n")) {
    if (line.includes("<page ")) page += 1;
    const match = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)<\/word>/.exec(line);
    if (match) {
      const [, xMin, yMin, xMax, yMax, text] = match;
      words.push({ page, xMin: +xMin!, yMin: +yMin!, xMax: +xMax!, yMax: +yMax!, text: text! });
    }
  }
  return words;
}

export async function firstPagePng(pdf: string, name: string): Promise<void> {
  await tool("pdftoppm", ["-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, join(artefactDir, name)]);
}

export async function inspectDocx(path: string): Promise<DocxSummary> {
  return JSON.parse(await tool("python3", [join(here, "inspect_docx.py"), path])) as DocxSummary;
}

export async function zipNames(path: string): Promise<string[]> {
  const script = "import json,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(json.dumps(z.namelist()))";
  return JSON.parse(await tool("python3", ["-c", script, path])) as string[];
}

// The names as Info-ZIP's unzip lists them (in a UTF-8 locale), and the entries' modes as its
// zipinfo shows them.
export async function unzipListing(path: string): Promise<{ names: string[]; modes: string[] }> {
  const env = { ...process.env, LC_ALL: "C.UTF-8" };
  const list = await run("unzip", ["-l", path], { encoding: "utf8", env });
  const names = list.stdout
    .split("\n")
    .map((line) => /^\s*\d+\s+\d{4}-\d\d-\d\d \d\d:\d\d\s+(.+)$/.exec(line)?.[1])
    .filter((name): name is string => name !== undefined);
  const info = await run("zipinfo", [path], { encoding: "utf8", env });
  const modes = info.stdout.split("\n").flatMap((line) => /^([-dl][-rwxsStT]{9})\s/.exec(line)?.[1] ?? []);
  return { names, modes };
}

export async function xmlParses(text: string): Promise<string> {
  const script =
    "import sys,xml.etree.ElementTree as ET; root=ET.fromstring(sys.stdin.buffer.read()); " +
    "print(root.find('.//{http://iptc.org/std/Iptc4xmpExt/2008-02-29/}DigitalSourceType').text)";
  const child = execFile("python3", ["-c", script]);
  const out = new Promise<string>((done, fail) => {
    let stdout = "";
    child.stdout!.on("data", (chunk: Buffer) => (stdout += chunk.toString()));
    child.on("exit", (code) => (code === 0 ? done(stdout.trim()) : fail(new Error(`XML parse failed (${code})`))));
  });
  child.stdin!.end(text);
  return out;
}

export async function docxToPdf(docx: string): Promise<string> {
  const outDir = join(workDir, "office");
  await tool("soffice", [
    `-env:UserInstallation=file://${join(workDir, "office-profile")}`,
    "--headless",
    "--convert-to",
    "pdf",
    "--outdir",
    outDir,
    docx,
  ]);
  return join(outDir, docx.split("/").pop()!.replace(/\.docx$/, ".pdf"));
}

export interface DocxStyle {
  type: string;
  name: string;
  quickFormat: boolean;
  font: string | null;
  size: string | null;
  bold: string | null;
  color: string | null;
  before: string | null;
  after: string | null;
}

export interface DocxParagraph {
  style: string | null;
  pageBreakBefore: boolean;
  numId: string | null;
  ilvl: string | null;
  before: string | null;
  after: string | null;
  runs: { text: string; bold: boolean }[];
}

export interface DocxSummary {
  parts: string[];
  styles: Record<string, DocxStyle>;
  defaults: { font: string | null; size: string | null };
  numbering: Record<string, { ilvl: string; format: string; text: string; jc: string; left: string; hanging: string }[]>;
  core: { creator: string | null; description: string | null; keywords: string | null };
  custom: { name: string; value: string }[];
  page: { w: string; h: string };
  margins: Record<string, string>;
  paragraphs: DocxParagraph[];
}
