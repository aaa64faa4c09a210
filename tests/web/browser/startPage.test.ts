// The built start page and bundles: document order, what the first load fetches, and the split
// between the main bundle and the parts it loads on first use.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { distDir, openApp, type OpenApp } from "./harness.ts";

const assets = join(distDir, "assets");
const scripts = readdirSync(assets).filter((name) => name.endsWith(".js"));
const indexHtml = readFileSync(join(distDir, "index.html"), "utf8");
const mainBundle = /<script type="module" crossorigin src="\/assets\/([^"]+\.js)"><\/script>/.exec(indexHtml)?.[1] ?? "";

let app: OpenApp;
beforeAll(async () => {
  app = await openApp();
  await app.page.getByText("Ansluter till Vokt...").waitFor();
  await app.page.evaluate(() => document.fonts.ready.then(() => undefined));
});
afterAll(() => app?.close());

describe("start page", () => {
  it("holds its elements in the fixed document order", async () => {
    expect(indexHtml.startsWith("<!doctype html>\n")).toBe(true);
    const shape = await app.page.evaluate((html) => {
      const doc = new DOMParser().parseFromString(html, "text/html");
      const describe = (element: Element) =>
        [element.tagName.toLowerCase(), ...[...element.attributes].map((a) => `${a.name}=${a.value}`)].join(" ");
      return {
        lang: doc.documentElement.getAttribute("lang"),
        head: [...doc.head.children].map(describe),
        title: doc.title,
        body: [...doc.body.children].map((element) => `${describe(element)} children=${element.childNodes.length}`),
      };
    }, indexHtml);
    const css = /href="\/assets\/(index-[\w-]+\.css)"/.exec(indexHtml)?.[1];
    expect(shape).toEqual({
      lang: "sv",
      head: [
        "meta charset=UTF-8",
        "link rel=icon type=image/svg+xml href=/vokt.svg",
        "meta name=viewport content=width=device-width, initial-scale=1.0",
        "title",
        `script type=module crossorigin= src=/assets/${mainBundle}`,
        `link rel=stylesheet crossorigin= href=/assets/${css}`,
      ],
      title: "Vokt",
      body: ["div id=root children=0"],
    });
    expect(mainBundle).toMatch(/^index-[\w-]+\.js$/);
  });

  it("first load fetches only the page, the main bundle, the stylesheet, the favicon, the fonts in use and the update check", () => {
    const fetched = new Set(app.server.requests);
    const allowed = [
      /^\/$/,
      /^\/assets\/index-[\w-]+\.(js|css)$/,
      /^\/vokt\.svg$/,
      /^\/assets\/geist-sans-latin-400-normal-[\w-]+\.woff2$/,
      // the update check runs once at start and loads its calls then
      /^\/assets\/updater-[\w-]+\.js$/,
      // the home view, shown first behind the gate, is fetched while the gate asks
      /^\/assets\/home-view-[\w-]+\.js$/,
      // the bundler's own helpers (the interop for CommonJS packages such as React): part of the
      // main bundle's code, kept in a file of their own once lazily loaded chunks use them too;
      // the chunk tests below hold it to those helpers alone
      /^\/assets\/rolldown-runtime-[\w-]+\.js$/,
    ];
    // and the modules the home view imports, shared with other views and so in chunks of their own
    const homeView = scripts.find((name) => /^home-view-[\w-]+\.js$/.test(name));
    const homeImports = homeView
      ? references(homeView).imports.map((target) => `/assets/${target.replace(/^\.\//, "")}`)
      : [];
    const expected = (path: string) => allowed.some((pattern) => pattern.test(path)) || homeImports.includes(path);
    expect([...fetched].filter((path) => !expected(path))).toEqual([]);
    expect(fetched.has(`/assets/${mainBundle}`)).toBe(true);
  });

  it("ships no part of the fake native side", () => {
    for (const name of scripts) expect(readFileSync(join(assets, name), "utf8")).not.toContain("__voktFake");
  });
});

// The calls that live only in lazily loaded chunks; the main bundle must never carry them itself,
// or the chunk would have been merged into it.
const lazyOnly = [
  "plugin:process|restart",
  "plugin:opener|open_path",
  "plugin:opener|reveal_item_in_dir",
  "plugin:updater|check",
  "plugin:updater|download_and_install",
];

// How one chunk refers to the others: static imports and re-exports, relative import() calls,
// and the worker it starts. Import and re-export statements only: a library's messages may quote
// "from 'pkg'".
function references(chunk: string) {
  const body = readFileSync(join(assets, chunk), "utf8");
  const relative = (target: string) => target.replace(/^\.\//, "");
  // The build writes module specifiers in double quotes; a backquote starts a template text.
  const statement = /\b(?:import|export)\s*(?:[\w$*{}\s,]+?\s*from\s*)?"([^"]+)"/g;
  return {
    body,
    imports: [...body.matchAll(statement)].map((match) => match[1]!),
    lazy: [...body.matchAll(/\bimport\(`([^`]+)`\)/g)].map((match) => match[1]!),
    workers: [...body.matchAll(/new URL\(`\/assets\/([^`]+\.js)`/g)].map((match) => match[1]!),
    relative,
  };
}

const runtimeChunk = scripts.find((name) => /^rolldown-runtime-[\w-]+\.js$/.test(name));

describe("lazily loaded chunks", () => {
  const main = mainBundle ? readFileSync(join(assets, mainBundle), "utf8") : "";

  it("keeps the lazily loaded calls out of the main bundle", () => {
    expect(lazyOnly.filter((call) => main.includes(call))).toEqual([]);
  });

  it("the main bundle imports nothing at start but the bundler's helpers, which import nothing", () => {
    const started = references(mainBundle).imports;
    expect(started.filter((target) => target !== `./${runtimeChunk}`)).toEqual([]);
    if (runtimeChunk) {
      const runtime = references(runtimeChunk);
      expect(runtime.imports).toEqual([]);
      expect(runtime.body.length).toBeLessThan(2048);
    }
  });

  it("loads each view as a chunk of its own, relatively from the main bundle", () => {
    for (const view of ["home-view", "recordings-view", "settings-view"]) {
      const chunk = scripts.find((name) => name.startsWith(`${view}-`));
      expect(chunk, view).toBeDefined();
      expect(main, view).toContain(`import(\`./${chunk}\`)`);
    }
  });

  // A chunk may also come from another lazily loaded chunk: the export's renderers are fetched by
  // the library's export code, modules that several lazily loaded chunks share are a chunk of
  // their own that those chunks import, and the render worker fetches its own renderers. What
  // counts is that each is reached only after start and only relatively.
  it("reaches every other chunk only after start, relatively, from the main bundle", () => {
    const reached = new Set([mainBundle]);
    const queue = [mainBundle];
    while (queue.length > 0) {
      const chunk = queue.shift()!;
      const found = references(chunk);
      for (const target of [...found.imports, ...found.lazy]) {
        expect(target, `${chunk} refers to ${target}`).toMatch(/^\.\/[\w-]+\.js$/);
      }
      for (const next of [...found.imports, ...found.lazy].map(found.relative).concat(found.workers)) {
        expect(scripts, `${chunk} refers to ${next}`).toContain(next);
        if (!reached.has(next)) {
          reached.add(next);
          queue.push(next);
        }
      }
    }
    expect(scripts.filter((name) => !reached.has(name))).toEqual([]);
  });
});
