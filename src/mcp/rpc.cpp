#include "mcp/rpc.h"

#include <cctype>
#include <optional>
#include <string>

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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1 when there is none there.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every escape of a lone surrogate (a high half without its low half after it, or
// a low half on its own) written as the replacement character, which is what a lone surrogate
// is read as elsewhere; nothing when there is none. Only escapes count: a backslash always
// starts one, in a string (the only place a backslash is valid), so pairs are stepped over whole.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string mended;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') continue;
    const long unit = escaped_unit(text, at);
    if (unit < 0) {
      ++at;  // another escape: its second character is never the start of one
      continue;
    }
    if (is_high(unit) && is_low(escaped_unit(text, at + 6))) {
      at += 11;
      continue;
    }
    if (is_high(unit) || is_low(unit)) {
      mended.append(text, copied, at - copied);
      mended += "\\ufffd";
      copied = at + 6;
    }
    at += 5;
  }
  if (copied == 0) return std::nullopt;
  mended.append(text, copied);
  return mended;
}

}  // namespace

IncomingMessage classify_line(std::string_view line) {
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  // A lone surrogate is no character, and the parser refuses the whole line for it: the request
  // is read with the replacement character in its place, and answered.
  const std::optional<std::string> mended = without_lone_surrogates(line);
  if (mended) line = *mended;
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

namespace {

// Reads the members at the top of an object until the text breaks off, noting an "id" there.
class TopLevelId : public json::json_sax_t {
 public:
  json id;

  bool null() override { return value(json()); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(json::number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) override { return value(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) override { return value(json(v)); }
  bool string(json::string_t& v) override { return value(json(v)); }
  bool binary(json::binary_t&) override { return value(json()); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(json::string_t& name) override {
    key_is_id_ = depth_ == 1 && name == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value(json v) {
    if (depth_ == 1 && key_is_id_) {
      if (valid_id(v)) id = std::move(v);
      return false;  // read: the rest of the line is not needed
    }
    return true;
  }
  bool open() {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 1 && key_is_id_) return false;  // an id that is a container is none
    ++depth_;
    key_is_id_ = false;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;
  }

  std::size_t depth_ = 0;
  bool key_is_id_ = false;
};

json id_at_start(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  const std::size_t first = head.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || head[first] != '{') return nullptr;
  TopLevelId reader;
  json::sax_parse(head, &reader, json::input_format_t::json, false);
  return reader.id;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the quote at `at` closes or opens a string: not escaped by the backslashes before it.
bool unescaped_quote(std::string_view text, std::size_t at) {
  std::size_t backslashes = 0;
  while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
  return text[at] == '"' && backslashes % 2 == 0;
}

// The object's last member, read backwards from the closing brace at the end: `"id": <value>`
// preceded by "," or "{". The brace that ends the line closes the top object, so a member just
// before it is one of the top object's.
json id_at_end(std::string_view tail) {
  std::size_t end = tail.size();
  while (end > 0 && is_space(tail[end - 1])) --end;
  if (end == 0 || tail[end - 1] != '}') return nullptr;
  --end;
  while (end > 0 && is_space(tail[end - 1])) --end;
  if (end == 0) return nullptr;
  std::size_t start = end;
  if (tail[end - 1] == '"') {
    if (end < 2 || !unescaped_quote(tail, end - 1)) return nullptr;
    start = end - 2;
    while (!unescaped_quote(tail, start)) {
      if (start == 0) return nullptr;
      --start;
    }
  } else {
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(tail[start - 1])) || tail[start - 1] == '-')) --start;
  }
  if (start == end) return nullptr;
  json value = json::parse(tail.substr(start, end - start), nullptr, false);
  if (value.is_discarded() || !valid_id(value)) return nullptr;
  std::size_t at = start;
  while (at > 0 && is_space(tail[at - 1])) --at;
  if (at == 0 || tail[at - 1] != ':') return nullptr;
  --at;
  while (at > 0 && is_space(tail[at - 1])) --at;
  constexpr std::string_view kKey = "\"id\"";
  if (at < kKey.size() + 1 || tail.substr(at - kKey.size(), kKey.size()) != kKey ||
      !unescaped_quote(tail, at - kKey.size()))
    return nullptr;
  at -= kKey.size();
  while (at > 0 && is_space(tail[at - 1])) --at;
  if (at == 0 || (tail[at - 1] != ',' && tail[at - 1] != '{')) return nullptr;
  return value;
}

}  // namespace

json dropped_line_id(std::string_view head, std::string_view tail) {
  json id = id_at_start(head);
  return id.is_null() ? id_at_end(tail) : id;
}

json result_message(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error_message(const json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace vokt::mcp
