// The fake cloud service for browser tests: every endpoint the interface calls, the live
// speaker-separation WebSocket and an analytics sink, on 127.0.0.1 only. Tests steer it over
// /__control (scripted answers, the record of requests, hung requests) and stop it by its pid.
// A script's `times` is a count, or "always" (also null, which is how JSON writes Infinity) for
// a standing answer. Every request is recorded with the time it arrived and the time its answer
// ended (null while it is open). A request answered with `hang` stays open until a control call
// releases it (/__control/release, with an answer; `count` releases only the oldest ones) or
// /__control/reset ends it.
// Each mint grants a new session ("live-1", "live-2", … counted from the last reset) on the live
// socket. A socket script may refuse the upgrade (`refuse`: the HTTP status); /__control/ws-send
// sends a message on an open socket (the latest unless `index` names another) or closes it.
// /__control/chunk-text sets the words every later chunk's default text begins with.
//
//   node server.js [port] [live-port]   prints "fake-cloud listening on <port>" once it accepts
//   connections; with a live port the live socket is served there too, and mints point to it
import { createServer } from "node:http";
import { gunzipSync } from "node:zlib";
import { WebSocketServer } from "ws";
import { routes, setChunkOpening } from "./defaults.js";
import { createAsyncJob, isAsyncJobId, jobsControl, pollAsyncJob, resetJobs } from "./jobs.js";
import { boundaryOf, parseMultipart } from "./multipart.js";

const port = Number(process.argv[2] ?? 0);
const livePort = process.argv[3] === undefined ? null : Number(process.argv[3]);

let scripts = []; // { method, path, pathPrefix, answer, times }
let wsScripts = []; // answers for the next WebSocket connections, in order
let requests = [];
let analytics = [];
let analyticsUuids = new Set();
let sockets = [];
let preflights = [];
let hung = []; // { record, request, response }
let openSockets = []; // the ws of each recorded socket, by index
let liveGrants = 0;
let sequence = 0;

const corsHeaders = (request) => ({
  "Access-Control-Allow-Origin": request.headers.origin ?? "*",
  "Access-Control-Allow-Methods": "GET, POST, PUT, DELETE, OPTIONS",
  "Access-Control-Allow-Headers":
    request.headers["access-control-request-headers"] ?? "Authorization, Content-Type, X-Idempotency-Key, Cache-Control",
  "Access-Control-Expose-Headers": "X-Error-Code",
  "Access-Control-Max-Age": "0",
  Vary: "Origin",
});

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

function describeBody(headers, body) {
  const type = headers["content-type"] ?? "";
  const boundary = type.startsWith("multipart/form-data") ? boundaryOf(type) : null;
  const record = { bodyBase64: body.toString("base64"), bodyText: null, json: null, parts: null };
  if (boundary) {
    record.parts = parseMultipart(body, boundary).map((part) => ({
      name: part.name,
      filename: part.filename,
      contentType: part.contentType,
      size: part.data.length,
      dataBase64: part.data.toString("base64"),
      text: part.filename === null ? part.data.toString("utf8") : null,
    }));
  } else {
    record.bodyText = body.toString("utf8");
    try {
      record.json = JSON.parse(record.bodyText);
    } catch {
      record.json = null;
    }
  }
  return record;
}

function takeScript(method, path) {
  const index = scripts.findIndex(
    (s) => (s.method ?? method) === method && (s.path === path || (s.pathPrefix !== undefined && path.startsWith(s.pathPrefix))),
  );
  if (index < 0) return null;
  const script = scripts[index];
  if (script.times !== Infinity) {
    script.times -= 1;
    if (script.times <= 0) scripts.splice(index, 1);
  }
  return script.answer;
}

function defaultAnswer(method, path, request, record) {
  for (const [routeMethod, pattern, answer] of routes) {
    const match = routeMethod === method ? pattern.exec(path) : null;
    if (match) return answer(match, request, server, record);
  }
  return { status: 404, body: { detail: `Okänd väg: ${method} ${path}` } };
}

// Asynchronous jobs keep their state; everything else has its standing default.
async function statefulJobAnswer(request, url, record) {
  if (request.method === "POST" && url.pathname === "/api/v1/jobs") {
    const asyncPart = (record.parts ?? []).find((part) => part.name === "async");
    if (asyncPart?.text !== "true") return null;
    return createAsyncJob(request.headers["x-idempotency-key"] ?? null);
  }
  const match = request.method === "GET" ? /^\/api\/v1\/jobs\/([^/]+)$/.exec(url.pathname) : null;
  if (!match || !isAsyncJobId(decodeURIComponent(match[1]))) return null;
  return pollAsyncJob(decodeURIComponent(match[1]), Number(url.searchParams.get("wait") ?? 0));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function answerWith(answer, request, response, record) {
  if (answer.hang) {
    // The client must give up by itself, unless the test releases the request.
    hung.push({ record, request, response });
    return;
  }
  if (answer.delayMs) await sleep(answer.delayMs);
  if (answer.destroy) {
    request.socket.destroy();
    return;
  }
  const body =
    answer.body === undefined ? "" : typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
  const headers = {
    ...corsHeaders(request),
    "Content-Type": typeof answer.body === "string" ? "text/plain; charset=utf-8" : "application/json",
    ...(answer.errorCode ? { "X-Error-Code": answer.errorCode } : {}),
    ...answer.headers,
  };
  const bytes = Buffer.from(body, "utf8");
  if (answer.dropMidBody) {
    headers["Content-Length"] = String(bytes.length);
    response.writeHead(answer.status ?? 200, headers);
    response.write(bytes.subarray(0, Math.floor(bytes.length / 2)));
    setTimeout(() => request.socket.destroy(), 50);
    return;
  }
  response.writeHead(answer.status ?? 200, headers);
  response.end(bytes);
}

function decodeAnalytics(url, headers, body) {
  let raw = body;
  if (raw[0] === 0x1f && raw[1] === 0x8b) raw = gunzipSync(raw);
  let text = raw.toString("utf8");
  if ((headers["content-type"] ?? "").includes("application/x-www-form-urlencoded")) {
    const data = new URLSearchParams(text).get("data") ?? "";
    text = Buffer.from(data, "base64").toString("utf8");
  }
  try {
    const parsed = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : Array.isArray(parsed?.batch) ? parsed.batch : [parsed];
  } catch {
    return [{ undecoded: text, path: url.pathname }];
  }
}

async function control(url, request, response) {
  const send = (value) => {
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify(value));
  };
  const body = request.method === "POST" ? JSON.parse((await readBody(request)).toString("utf8") || "{}") : {};
  switch (url.pathname) {
    case "/__control/script":
      for (const answer of body.answers ?? [body.answer]) {
        const times = body.times === "always" || body.times === null ? Infinity : (body.times ?? 1);
        scripts.push({ method: body.method, path: body.path, pathPrefix: body.pathPrefix, answer, times });
      }
      return send({ ok: true });
    case "/__control/release": {
      const matches = (path) =>
        body.path !== undefined ? path === body.path : body.pathPrefix !== undefined ? path.startsWith(body.pathPrefix) : true;
      const chosen = hung.filter((h) => matches(h.record.path)).slice(0, body.count ?? Infinity);
      hung = hung.filter((h) => !chosen.includes(h));
      for (const h of chosen) await answerWith(body.answer ?? { status: 200, body: {} }, h.request, h.response, h.record);
      return send({ released: chosen.length });
    }
    case "/__control/ws-script":
      wsScripts.push(body);
      return send({ ok: true });
    case "/__control/requests":
      return send(requests);
    case "/__control/preflights":
      return send(preflights);
    case "/__control/analytics":
      return send(analytics);
    case "/__control/sockets":
      return send(sockets);
    case "/__control/ws-send": {
      const index = body.index ?? sockets.length - 1;
      const ws = openSockets[index];
      if (!ws || ws.readyState !== ws.OPEN) return send({ sent: false });
      if (body.close !== undefined) ws.close(body.close, "asked");
      else ws.send(typeof body.text === "string" ? body.text : JSON.stringify(body.json));
      return send({ sent: true });
    }
    case "/__control/chunk-text":
      setChunkOpening(body.opening);
      return send({ ok: true });
    case "/__control/jobs":
    case "/__control/job-finish":
      return send(jobsControl(url.pathname, body));
    case "/__control/reset":
      resetJobs();
      setChunkOpening(null);
      for (const h of hung) h.request.socket.destroy();
      hung = [];
      scripts = [];
      wsScripts = [];
      requests = [];
      analytics = [];
      analyticsUuids = new Set();
      sockets = [];
      for (const ws of openSockets) ws?.terminate();
      openSockets = [];
      liveGrants = 0;
      preflights = [];
      return send({ ok: true });
    default:
      response.writeHead(404);
      response.end();
  }
}

const server = createServer(async (request, response) => {
  const url = new URL(request.url ?? "/", "http://127.0.0.1");
  try {
    if (url.pathname.startsWith("/__control/")) return await control(url, request, response);
    if (request.method === "OPTIONS") {
      preflights.push({ path: url.pathname, rawUrl: request.url, headers: request.headers });
      response.writeHead(204, corsHeaders(request));
      return response.end();
    }
    const body = await readBody(request);
    if (url.pathname.startsWith("/analytics/")) {
      // Each event once, by its uuid, as the service keeps it: the analytics library sends a
      // batch again after its request timed out, although the first one may have arrived.
      for (const event of decodeAnalytics(url, request.headers, body)) {
        if (typeof event?.uuid === "string") {
          if (analyticsUuids.has(event.uuid)) continue;
          analyticsUuids.add(event.uuid);
        }
        analytics.push({ path: url.pathname, event });
      }
      response.writeHead(200, { ...corsHeaders(request), "Content-Type": "application/json" });
      return response.end('{"status":1}');
    }
    const record = {
      seq: ++sequence,
      arrivedAt: Date.now(),
      endedAt: null,
      method: request.method,
      path: url.pathname,
      rawUrl: request.url,
      query: Object.fromEntries(url.searchParams),
      headers: request.headers,
      ...describeBody(request.headers, body),
    };
    requests.push(record);
    response.once("close", () => {
      record.endedAt = Date.now();
    });
    const answer =
      takeScript(request.method, url.pathname) ??
      (await statefulJobAnswer(request, url, record)) ??
      defaultAnswer(request.method, url.pathname, request, record);
    await answerWith(answer, request, response, record);
  } catch (error) {
    if (!response.headersSent) response.writeHead(500, corsHeaders(request));
    response.end(String(error));
  }
});

server.nextLiveGrant = () => {
  liveGrants += 1;
  return `live-${liveGrants}`;
};

const wss = new WebSocketServer({ noServer: true });
function upgrade(request, socket, head) {
  const url = new URL(request.url ?? "/", "http://127.0.0.1");
  if (!url.pathname.startsWith("/ws/live/")) {
    socket.destroy();
    return;
  }
  const script = wsScripts.shift() ?? {};
  if (script.refuse !== undefined) {
    sockets.push({ path: url.pathname, frames: 0, bytes: 0, firstFrameBase64: null, texts: [], closeCode: null, open: false, refused: script.refuse });
    openSockets.push(null);
    socket.end(`HTTP/1.1 ${script.refuse} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    return;
  }
  wss.handleUpgrade(request, socket, head, (ws) => {
    const record = { path: url.pathname, frames: 0, bytes: 0, firstFrameBase64: null, texts: [], closeCode: null, open: true };
    sockets.push(record);
    openSockets.push(ws);
    const sendScripted = (message) => {
      const text = typeof message.text === "string" ? message.text : JSON.stringify(message.json);
      if (ws.readyState === ws.OPEN) ws.send(text);
    };
    for (const message of script.onOpen ?? []) setTimeout(() => sendScripted(message), message.delayMs ?? 0);
    const afterFrames = [...(script.afterFrames ?? [])];
    ws.on("message", (data, isBinary) => {
      if (isBinary) {
        record.frames += 1;
        record.bytes += data.length;
        if (record.firstFrameBase64 === null) record.firstFrameBase64 = Buffer.from(data).toString("base64");
        while (afterFrames.length > 0 && afterFrames[0].frames <= record.frames) sendScripted(afterFrames.shift());
      } else {
        record.texts.push(data.toString("utf8"));
      }
    });
    ws.on("close", (code) => {
      record.closeCode = code;
      record.open = false;
    });
    if (script.closeAfterMs !== undefined) {
      setTimeout(() => ws.close(script.closeCode ?? 1011, "scripted"), script.closeAfterMs);
    }
    if (script.terminateAfterMs !== undefined) setTimeout(() => ws.terminate(), script.terminateAfterMs);
  });
}
server.on("upgrade", upgrade);

// The live socket on a port of its own, as the test build's policy names it.
const liveServer = livePort === null ? null : createServer((_request, response) => {
  response.writeHead(426);
  response.end();
});
liveServer?.on("upgrade", upgrade);

server.listen(port, "127.0.0.1", () => {
  const actual = server.address().port;
  const announce = () => process.stdout.write(`fake-cloud listening on ${actual}\n`);
  server.wsUrl = `ws://127.0.0.1:${actual}`;
  if (!liveServer) return announce();
  liveServer.listen(livePort, "127.0.0.1", () => {
    server.wsUrl = `ws://127.0.0.1:${liveServer.address().port}`;
    announce();
  });
});

for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => {
    for (const client of wss.clients) client.terminate();
    server.closeAllConnections();
    liveServer?.closeAllConnections();
    liveServer?.close();
    server.close(() => process.exit(0));
  });
}
