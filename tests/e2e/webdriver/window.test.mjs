// The real window of the test build, driven through WebKit's WebDriver: the page from the
// embedded table under its policy and permissions, and the window buttons on the GTK window.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { World, inPage, waitFor } from "./harness.mjs";
import { runTool } from "./bounded.mjs";

// The test build's settings (tests/config) name these loopback hosts.
const SIGNIN_DOMAIN = 47601; // frame-src, script-src
const CLOUD_API = 47607; // connect-src
const ANALYTICS_ASSETS = 47612; // script-src, connect-src

const world = new World();
let driver;
let outside;

const fontFile = path.join(process.env.VOKT_SOURCE_DIR ?? "../../..",
  "web/node_modules/@fontsource/geist-sans/files/geist-sans-latin-400-normal.woff2");

before(async () => {
  await world.start();
  await world.server(CLOUD_API, { "/ok": ["text/plain", "cloud"] });
  await world.server(ANALYTICS_ASSETS, { "/allowed.js": ["text/javascript", "window.__allowedScript = true;"] });
  await world.server(SIGNIN_DOMAIN, {
    "/frame.html": ["text/html", `<!doctype html><script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vokt;
      const post = (r) => parent.postMessage({ fromFrame: r }, "*");
      if (typeof window.__vokt !== "undefined") post("bridge-visible");
      else if (!h) post("no-handler");
      else h.postMessage(JSON.stringify({ token: "", cmd: "plugin:app|version", args: {} }))
        .then((v) => post("answered " + v), (e) => post("refused " + (e && e.message)));
    </script>`],
  });
  // Not named by the policy for any directive: what it serves must never reach the page.
  outside = await world.server(0, {
    "/data": ["text/plain", "secret"],
    "/evil.js": ["text/javascript", "window.__evilScript = true;"],
  });
  driver = await world.session(process.env.VOKT_TEST_BUILD);
  await waitFor(async () => (await inPage(driver, "return document.readyState")).value === "complete", "the page");
});

after(async () => {
  try {
    await driver?.quit();
  } catch {}
  await world.stop();
});

test("the page is the embedded start page, rendered with its fonts loaded", async () => {
  const r = await inPage(driver, `
    await document.fonts.ready;
    const faces = [...document.fonts];
    await Promise.allSettled(faces.map((f) => f.load()));
    return {
      href: location.href,
      title: document.title,
      rendered: document.getElementById("root").childElementCount,
      faces: faces.map((f) => f.family + ":" + f.status),
      fontsStatus: document.fonts.status,
      bridge: typeof window.__vokt,
      size: [innerWidth, innerHeight],
    };`);
  assert.equal(r.error, undefined);
  assert.equal(r.value.href, "vokt://localhost/index.html");
  assert.equal(r.value.title, "Vokt");
  assert.ok(r.value.rendered > 0, "the interface rendered into #root");
  assert.equal(r.value.fontsStatus, "loaded");
  for (const face of r.value.faces) assert.match(face, /:loaded$/, face);
  assert.equal(r.value.bridge, "object");
  assert.deepEqual(r.value.size, [1040, 720], "the configured size in logical pixels");
});

test("connections follow connect-src: a listed host answers, any other is refused", async () => {
  const r = await inPage(driver, `
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const listed = await fetch(arguments[0] + "/ok").then((x) => x.text(), (e) => "failed " + e);
    const other = await fetch(arguments[1] + "/data").then((x) => x.text(), (e) => "refused");
    await new Promise((r) => setTimeout(r, 100));
    return { listed, other, violations };`, `http://127.0.0.1:${CLOUD_API}`, `http://127.0.0.1:${outside.port}`);
  assert.equal(r.error, undefined);
  assert.equal(r.value.listed, "cloud");
  assert.equal(r.value.other, "refused");
  assert.ok(r.value.violations.includes("connect-src"), JSON.stringify(r.value.violations));
  assert.ok(!outside.hits.includes("/data"), "the refused request never left the page");
});

test("scripts run from the page's own origin and listed hosts only", async () => {
  const r = await inPage(driver, `
    const load = (src) => new Promise((resolve) => {
      const s = document.createElement("script");
      s.src = src;
      s.onload = () => resolve("loaded");
      s.onerror = () => resolve("blocked");
      document.head.appendChild(s);
    });
    const allowed = await load(arguments[0] + "/allowed.js");
    const evil = await load(arguments[1] + "/evil.js");
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineScript = true;";
    document.head.appendChild(inline);
    return { allowed, evil, ranAllowed: window.__allowedScript === true, ranEvil: window.__evilScript === true,
             ranInline: window.__inlineScript === true, bridge: typeof window.__vokt.invoke };`,
  `http://127.0.0.1:${ANALYTICS_ASSETS}`, `http://127.0.0.1:${outside.port}`);
  assert.equal(r.error, undefined);
  assert.deepEqual(r.value, {
    allowed: "loaded", evil: "blocked", ranAllowed: true, ranEvil: false, ranInline: true, bridge: "function",
  });
  assert.ok(!outside.hits.includes("/evil.js"));
});

test("data: fonts, blob: images and blob: workers work; blob: fonts do not", async () => {
  const font = fs.readFileSync(fontFile).toString("base64");
  const r = await inPage(driver, `
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const dataFont = await new FontFace("DataFace", "url(data:font/woff2;base64," + arguments[0] + ")").load()
      .then(() => "loaded", () => "failed");
    const blobUrl = URL.createObjectURL(new Blob([bytes], { type: "font/woff2" }));
    const blobFont = await new FontFace("BlobFace", "url(" + blobUrl + ")").load().then(() => "loaded", () => "failed");
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5"/></svg>';
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth + "x" + img.naturalHeight);
      img.onerror = () => resolve("failed");
      img.src = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
    });
    const worker = await new Promise((resolve) => {
      const w = new Worker(URL.createObjectURL(new Blob(["onmessage = (e) => postMessage(e.data * 2);"],
        { type: "text/javascript" })));
      w.onmessage = (e) => resolve(e.data);
      w.onerror = () => resolve("failed");
      w.postMessage(21);
    });
    return { dataFont, blobFont, image, worker };`, font);
  assert.equal(r.error, undefined);
  assert.deepEqual(r.value, { dataFont: "loaded", blobFont: "failed", image: "7x5", worker: 42 });
});

test("only the top frame reaches the native side: no frame and no page script can post to it", async () => {
  const r = await inPage(driver, `
    const handlerIn = (w) => typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.vokt);
    const fromFrame = (frame) => new Promise((resolve) => {
      const onMessage = (e) => {
        if (e.source !== frame.contentWindow || !e.data || !("fromFrame" in e.data)) return;
        window.removeEventListener("message", onMessage);
        resolve(e.data.fromFrame);
      };
      window.addEventListener("message", onMessage);
      document.body.appendChild(frame);
    });
    // One line in the top page would have given a frame the secret its calls need: every
    // text the page's world makes during a call is seen here.
    const made = [];
    const stringify = JSON.stringify;
    JSON.stringify = function (...args) {
      const text = stringify.apply(this, args);
      made.push(text);
      return text;
    };
    let name;
    try {
      name = await window.__vokt.invoke("plugin:app|name");
    } finally {
      JSON.stringify = stringify;
    }
    const foreign = document.createElement("iframe");
    foreign.src = arguments[0] + "/frame.html";
    const other = await fromFrame(foreign);
    const own = document.createElement("iframe");
    own.srcdoc = "<script>const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vokt;" +
      "const post = (r) => parent.postMessage({ fromFrame: r }, '*');" +
      "if (typeof window.__vokt !== 'undefined') post('bridge-visible'); else if (!h) post('no-handler'); else " +
      "h.postMessage(JSON.stringify({ token: 'guess', cmd: 'plugin:app|version', args: {} }))" +
      ".then((v) => post('answered ' + v), (e) => post('refused ' + (e && e.message)));<\\/script>";
    const ours = await fromFrame(own);
    return { name, page: handlerIn(window), tokenSeen: made.some((text) => text.includes("token")), other, ours };`,
  `http://127.0.0.1:${SIGNIN_DOMAIN}`);
  assert.equal(r.error, undefined);
  assert.deepEqual(r.value, {
    name: "Vokt", page: "undefined", tokenSeen: false, other: "no-handler", ours: "no-handler",
  });
});

test("plug-in calls outside the permission table are refused with a clear text", async () => {
  const r = await inPage(driver, `
    const attempt = (cmd, args) => window.__vokt.invoke(cmd, args).then((v) => ({ ok: v }), (e) => ({ err: e }));
    return {
      exit: await attempt("plugin:process|exit", { code: 0 }),
      open: await attempt("plugin:dialog|open", {}),
      outside: await attempt("plugin:opener|open_path", { path: "/etc/passwd" }),
      name: await attempt("plugin:app|name"),
    };`);
  assert.equal(r.error, undefined);
  assert.deepEqual(r.value, {
    exit: { err: "Kommandot plugin:process|exit är inte tillåtet" },
    open: { err: "Kommandot plugin:dialog|open är inte tillåtet" },
    outside: { err: "Sökvägen /etc/passwd får inte öppnas" },
    name: { ok: "Vokt" },
  });
});

test("a press on the window's edge resizes it from there", async () => {
  const x = (...args) => runTool("xdotool", args, { env: world.env, encoding: "utf8" });
  const id = x("getactivewindow").trim();
  const geometry = Object.fromEntries(
    x("getwindowgeometry", "--shell", id).trim().split("\n").map((line) => line.split("=")));
  const right = Number(geometry.X) + Number(geometry.WIDTH) - 2;
  const middle = Number(geometry.Y) + Math.floor(Number(geometry.HEIGHT) / 2);
  x("mousemove", String(right), String(middle));
  x("mousedown", "1");
  x("mousemove", String(right + 60), String(middle));
  x("mousemove", String(right + 120), String(middle));
  x("mouseup", "1");
  await waitFor(async () => (await inPage(driver, "return innerWidth;")).value > 1100, "a wider window");
});

test("the window buttons act on the GTK window", async () => {
  const call = async (cmd) => {
    const r = await inPage(driver, "return await window.__vokt.invoke(arguments[0]);", cmd);
    assert.equal(r.error, undefined, `${cmd}: ${r.error}`);
    return r.value;
  };
  assert.equal(await call("plugin:window|is_decorated"), false);
  const before = (await inPage(driver, "return innerWidth;")).value;

  await inPage(driver, `window.__resized = [];
    window.__vokt.listen("window-resized", (e) => window.__resized.push(e.payload));`);
  await call("plugin:window|toggle_maximize");
  await waitFor(async () => (await call("plugin:window|is_maximized")) === true, "maximised");
  await waitFor(async () => (await inPage(driver, "return innerWidth;")).value === 1280, "a page as wide as the screen");
  assert.ok((await inPage(driver, "return window.__resized.length;")).value > 0, "the page heard the resize");

  await call("plugin:window|toggle_maximize");
  await waitFor(async () => (await call("plugin:window|is_maximized")) === false, "restored");
  await waitFor(async () => (await inPage(driver, "return innerWidth;")).value === before, "the old width");

  await call("plugin:window|minimize");
  await waitFor(async () => (await call("plugin:window|is_minimized")) === true, "minimised");
});

test("the main page is never left: a foreign address and about:blank are refused before any request", async () => {
  const leave = (address) => inPage(driver, `
    window.__stayed = true;
    location.href = arguments[0];
    await new Promise((resolve) => setTimeout(resolve, 700));
    return { stayed: window.__stayed === true, href: location.href };`, address);
  const away = `http://127.0.0.1:${outside.port}/away`;
  for (const address of [away, "about:blank"]) {
    const r = await leave(address);
    assert.deepEqual(r, { value: { stayed: true, href: "vokt://localhost/index.html" } }, address);
  }
  assert.ok(!outside.hits.includes("/away"), "a request left for the foreign address");
});
