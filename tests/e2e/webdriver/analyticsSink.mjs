// The analytics capture host of the test build with analytics on: a server on the loopback port
// the build names that records, per request, the events it was sent.

import http from "node:http";
import { gunzipSync } from "node:zlib";

export const CAPTURE_PORT = 47610; // the analytics host of the test build
export const PROJECT_KEY = "phc_vokt_e2e_capture"; // the build's project key

// The events of one request, as the analytics library and the MCP server send them: JSON, a
// gzip-compressed batch, or a base64 form field.
function decode(body, contentType) {
  let raw = body;
  if (raw[0] === 0x1f && raw[1] === 0x8b) raw = gunzipSync(raw);
  let text = raw.toString("utf8");
  if (contentType.includes("application/x-www-form-urlencoded")) {
    text = Buffer.from(new URLSearchParams(text).get("data") ?? "", "base64").toString("utf8");
  }
  if (text === "") return [];
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : Array.isArray(parsed?.batch) ? parsed.batch : [parsed];
}

// Starts the capture host; each request's path and events are pushed to `captured` (an event
// the host could not read as `{ undecoded }`). Answers the server's handle, for the world.
export function startSink(captured) {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      res.setHeader("Access-Control-Allow-Origin", req.headers.origin ?? "*");
      res.setHeader("Access-Control-Allow-Credentials", "true");
      res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.setHeader("Access-Control-Allow-Headers", req.headers["access-control-request-headers"] ?? "*");
      if (req.method === "OPTIONS") return void res.writeHead(204).end();
      const body = Buffer.concat(chunks);
      let events;
      try {
        events = decode(body, req.headers["content-type"] ?? "");
      } catch {
        events = [{ undecoded: body.toString("latin1") }];
      }
      captured.push({ path: new URL(req.url, "http://sink").pathname, events });
      res.writeHead(200, { "Content-Type": "application/json" }).end('{"status":1}');
    });
  });
  return new Promise((resolve, reject) => {
    server.on("error", reject);
    server.listen(CAPTURE_PORT, "127.0.0.1", () => resolve({ close: () => new Promise((r) => server.close(r)) }));
  });
}
