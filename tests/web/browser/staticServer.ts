// A tiny static server for the built interface on 127.0.0.1. It answers like the program's own
// asset lookup: one trailing "/" dropped, percent escapes decoded, then the path itself, the path
// with ".html", the path with "/index.html", and at last the start page.
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, resolve, sep } from "node:path";
import type { AddressInfo } from "node:net";

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".json": "application/json; charset=utf-8",
  ".png": "image/png",
};

export interface StaticServer {
  url: string;
  // Every path requested, in order (after decoding).
  requests: string[];
  close(): Promise<void>;
}

export interface StaticServerOptions {
  headers?: Record<string, string>;
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

export async function serveStatic(root: string, options: StaticServerOptions = {}): Promise<StaticServer> {
  const base = resolve(root);
  const requests: string[] = [];

  async function lookup(rawPath: string): Promise<string> {
    let path = rawPath.length > 1 && rawPath.endsWith("/") ? rawPath.slice(0, -1) : rawPath;
    try {
      path = decodeURIComponent(path);
    } catch {
      return join(base, "index.html");
    }
    for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
      const file = resolve(base, `.${candidate}`);
      if ((file === base || file.startsWith(base + sep)) && (await isFile(file))) return file;
    }
    return join(base, "index.html");
  }

  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    requests.push(path);
    lookup(path)
      .then(async (file) => {
        const body = await readFile(file);
        response.writeHead(200, {
          "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream",
          "Cache-Control": "no-store",
          ...options.headers,
        });
        response.end(body);
      })
      .catch((error: unknown) => {
        response.writeHead(500, { "Content-Type": "text/plain; charset=utf-8" });
        response.end(String(error));
      });
  });

  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
