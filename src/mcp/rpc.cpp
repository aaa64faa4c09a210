#include "mcp/rpc.h"

#include "lib/core/json_limits.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

bool valid_id(const json& id) { return id.is_string() || id.is_number_integer(); }

// The document without its containers below the depth limit, so that its id and method can
// still be read.
json parse_pruned(std::string_view line) {
  const json::parser_callback_t prune = [](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    return !opens || static_cast<std::size_t>(depth) < kMaxJsonDepth;
  };
  return json::parse(line, prune, false);
}

IncomingMessage classify_document(json doc);

}  // namespace

IncomingMessage classify_line(std::string_view line) {
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  const JsonTextFault fault = json_text_fault(line);
  if (fault == JsonTextFault::NulByte) return {};  // Skip: not JSON
  if (fault == JsonTextFault::None) return classify_document(json::parse(line, nullptr, false));
  IncomingMessage msg = classify_document(parse_pruned(line));
  switch (msg.kind) {
    case IncomingMessage::Kind::Skip: return msg;
    case IncomingMessage::Kind::Notification: return {};
    case IncomingMessage::Kind::Request:
    case IncomingMessage::Kind::Invalid: break;
  }
  IncomingMessage refused;
  refused.kind = IncomingMessage::Kind::Invalid;
  refused.id = msg.id;
  if (msg.kind == IncomingMessage::Kind::Request) {
    refused.error_code = kInvalidParams;
    refused.error_message = "Invalid params";
  }
  return refused;
}

namespace {

IncomingMessage classify_document(json doc) {
  IncomingMessage msg;
  if (doc.is_discarded()) return msg;  // Skip
  msg.kind = IncomingMessage::Kind::Invalid;
  msg.id = nullptr;
  if (!doc.is_object()) return msg;

  const auto method = doc.find("method");
  const auto id = doc.find("id");
  const auto version = doc.find("jsonrpc");
  const bool version_ok = version != doc.end() && version->is_string() && *version == "2.0";

  if (method != doc.end() && method->is_string() && id == doc.end()) {
    // A notification, or a request without an id: never answered.
    if (!version_ok) return {IncomingMessage::Kind::Skip, nullptr, {}, nullptr};
    msg.kind = IncomingMessage::Kind::Notification;
    msg.method = *method;
    if (const auto params = doc.find("params"); params != doc.end()) msg.params = *params;
    return msg;
  }
  if (id != doc.end() && valid_id(*id)) msg.id = *id;
  if (!version_ok) return msg;
  if (method == doc.end()) {
    // A response to a request of ours: the server sends none, so it is dropped.
    if (id != doc.end() && (doc.contains("result") || doc.contains("error"))) {
      return {IncomingMessage::Kind::Skip, nullptr, {}, nullptr};
    }
    return msg;
  }
  if (!method->is_string() || id == doc.end() || !valid_id(*id)) return msg;
  const auto params = doc.find("params");
  if (params != doc.end() && !params->is_object() && !params->is_null()) return msg;
  msg.kind = IncomingMessage::Kind::Request;
  msg.method = *method;
  msg.params = params == doc.end() ? json() : std::move(*params);
  return msg;
}

}  // namespace

json result_message(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error_message(const json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace vokt::mcp
