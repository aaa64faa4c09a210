#include "platform/shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace vokt::shell {

namespace {

// A JSON string literal is also a JavaScript string literal.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr std::string_view kBridge = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__vokt")) return;
  const token = @TOKEN@;
  const version = @VERSION@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vokt;
  const listeners = new Map();

  const decodeBase64 = (text) => {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  };

  const invoke = (command, args) => {
    if (!handler) return Promise.reject("the application's command bridge is not available");
    let message;
    try {
      message = JSON.stringify({ token, cmd: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then(
      (reply) => {
        const kind = reply.charAt(0);
        const body = reply.slice(1);
        if (kind === "v") {
          try {
            return JSON.parse(body);
          } catch (error) {
            throw "invalid reply: " + String(error);
          }
        }
        if (kind === "b") return decodeBase64(body);
        throw body;
      },
      (error) => {
        throw String(error && error.message !== undefined ? error.message : error);
      });
  };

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
      payload = JSON.parse(payloadText);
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
    if (e.button !== 0 || !handler) return;
    const target = e.target instanceof Element ? e.target : null;
    const hit = target && target.closest(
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

std::string bridge_script(std::string_view token, std::string_view version) {
  std::string script(kBridge);
  replace_all(script, "@TOKEN@", js_string(token));
  replace_all(script, "@VERSION@", js_string(version));
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__vokt&&window.__vokt.__dispatch(" + js_string(event) + "," + js_string(payload_json) + ");";
}

}  // namespace vokt::shell
