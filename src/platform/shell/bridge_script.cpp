#include "platform/shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace vokt::shell {

namespace {

// A JSON string literal is also a JavaScript string literal.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The relay, in the bridge's own script world. The page's world and ours share the document:
// a call arrives as a "vokt-bridge-call" event whose detail is the JSON text {id, cmd, args};
// the answer goes back as a "vokt-bridge-reply:<id>" event whose detail is the native reply as
// it came ("v" JSON, "b" Base64 bytes, "e" error text), never copied on the way, however large.
// Only strings cross between worlds, and the bytes of a call that sends some (a file's content):
// then the detail is {call, body}, the Uint8Array cloned into our world, and it goes on beside
// the message's text as {message, body}, the body as Base64 (a typed array reaches the native
// side as an object of numbered keys), so that no JSON around it is written or read again.
// A call the native side could not answer at once is replied "p<ticket>"; the native side calls
// __voktAnswerReady(ticket) in this world once the answer is there, and the relay fetches it
// with a message of its own.
constexpr std::string_view kRelay = R"JS((() => {
  "use strict";
  const token = @TOKEN@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vokt;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const target = document;
  // The engine's own encoder where it has one; built from character codes otherwise.
  const base64 = (bytes) => {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const answer = (id, text) => target.dispatchEvent(new CustomEvent("vokt-bridge-reply:" + id, { detail: text }));
  const failed = (id) => (error) => answer(id, "e" + String(error && error.message !== undefined ? error.message : error));
  const late = new Map();  // ticket -> call id, for answers still to come
  const readyEarly = new Set();  // tickets said ready before their call's reply was seen
  const fetchAnswer = (ticket, id) =>
    post(JSON.stringify({ token, fetch: ticket })).then((reply) => answer(id, String(reply)), failed(id));
  Object.defineProperty(window, "__voktAnswerReady", {
    value: (ticket) => {
      const id = late.get(ticket);
      if (id === undefined) {
        readyEarly.add(ticket);
        return;
      }
      late.delete(ticket);
      fetchAnswer(ticket, id);
    },
  });
  target.addEventListener("vokt-bridge-call", (e) => {
    let text = e.detail;
    let body = null;
    if (typeof text !== "string") {
      if (!text || typeof text.call !== "string" || !(text.body instanceof Uint8Array)) return;
      body = base64(text.body);
      text = text.call;
    }
    let call;
    try {
      call = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (!call || !Number.isSafeInteger(call.id) || typeof call.cmd !== "string") return;
    const id = call.id;
    let message;
    try {
      message = JSON.stringify({ token, cmd: call.cmd, args: call.args === undefined ? {} : call.args });
    } catch (error) {
      answer(id, "e" + String(error));
      return;
    }
    post(body !== null ? { message, body } : message).then((reply) => {
      const text = String(reply);
      if (text.charAt(0) !== "p") return answer(id, text);
      const ticket = Number(text.slice(1));
      if (readyEarly.delete(ticket)) {
        fetchAnswer(ticket, id);
      } else {
        late.set(ticket, id);
      }
    }, failed(id));
  });
  // The page's bridge may start before or after us: each side says it is there.
  const ready = () => target.dispatchEvent(new CustomEvent("vokt-bridge-ready"));
  target.addEventListener("vokt-bridge-hello", ready);
  ready();
})();
)JS";

constexpr std::string_view kBridge = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__vokt")) return;
  const version = @VERSION@;
  const listeners = new Map();
  // What the page's later scripts might replace, taken now.
  const target = document;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const removeEventListener = EventTarget.prototype.removeEventListener;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const keysOf = Object.keys;
  const Bytes = Uint8Array;
  const waiting = [];  // calls made before the relay said it is there
  let relay = false;
  let nextId = 1;

  const send = (detail) => dispatchEvent.call(target, new Custom("vokt-bridge-call", { detail }));

  // A Uint8Array argument goes beside the others as bytes: text would cost the page an encoding
  // and the native side reading it all once more. One such argument per call.
  const split = (args) => {
    if (args === null || typeof args !== "object") return { rest: args, body: null };
    let body = null;
    let rest = args;
    for (const key of keysOf(args)) {
      if (!(args[key] instanceof Bytes)) continue;
      if (body) throw new TypeError("only one argument may be bytes");
      body = args[key];
      rest = {};
      for (const other of keysOf(args)) if (other !== key) rest[other] = args[other];
    }
    return { rest, body };
  };
  addEventListener.call(target, "vokt-bridge-ready", () => {
    if (relay) return;
    relay = true;
    for (const text of waiting.splice(0)) send(text);
  });

  const decodeBase64 = (text) => {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  };

  const invoke = (command, args) => {
    const id = nextId++;
    let text;
    try {
      const { rest, body } = split(args);
      const call = stringify({ id, cmd: String(command), args: rest === undefined ? {} : rest });
      text = body ? { call, body } : call;
    } catch (error) {
      return Promise.reject(String(error));
    }
    return new Promise((resolve, reject) => {
      const type = "vokt-bridge-reply:" + id;
      const settle = (e) => {
        const reply = e.detail;
        if (typeof reply !== "string") return;
        removeEventListener.call(target, type, settle);
        const kind = reply.charAt(0);
        const body = reply.slice(1);
        if (kind === "v") {
          try {
            resolve(parse(body));
          } catch (error) {
            reject("invalid reply: " + String(error));
          }
        } else if (kind === "b") {
          resolve(decodeBase64(body));
        } else {
          reject(body);
        }
      };
      addEventListener.call(target, type, settle);
      if (relay) {
        send(text);
      } else {
        waiting.push(text);
      }
    });
  };
  dispatchEvent.call(target, new Custom("vokt-bridge-hello"));

  const listen = (event, callback) => {
    if (typeof callback !== "function") throw new TypeError("listen: callback is not a function");
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = (message) => callback(message);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };

  const dispatch = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      console.error("vokt: event " + event + " has no valid payload", error);
      return;
    }
    for (const entry of Array.from(set)) {
      try {
        entry({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  // The page's title bar has no system frame around it: a press on an element marked
  // data-vokt-drag-region (not on a control inside it) moves the window; a double click
  // toggles maximise.
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const element = e.target instanceof Element ? e.target : null;
    const hit = element && element.closest(
        "[data-vokt-drag-region], button, a, input, select, textarea, [role=button], [contenteditable=true]");
    if (!hit || !hit.hasAttribute("data-vokt-drag-region")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "plugin:window|toggle_maximize" : "plugin:window|start_dragging").catch(() => {});
  });

  Object.defineProperty(window, "__vokt", {
    value: Object.freeze({ invoke, listen, version, __dispatch: dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_relay_script(std::string_view token) {
  std::string script(kRelay);
  replace_all(script, "@TOKEN@", js_string(token));
  return script;
}

std::string bridge_answer_ready_script(std::uint64_t ticket) {
  return "if (typeof window.__voktAnswerReady === \"function\") window.__voktAnswerReady(" + std::to_string(ticket) +
         ");";
}

std::string bridge_script(std::string_view version) {
  std::string script(kBridge);
  replace_all(script, "@VERSION@", js_string(version));
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__vokt&&window.__vokt.__dispatch(" + js_string(event) + "," + js_string(payload_json) + ");";
}

}  // namespace vokt::shell
