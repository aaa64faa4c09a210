#include "mcp/rpc.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

bool valid_id(const json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

IncomingMessage classify_line(std::string_view line) {
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  json doc = json::parse(line, nullptr, false);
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
  msg.params = params == doc.end() ? json() : *params;
  return msg;
}

json result_message(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error_message(const json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace vokt::mcp
