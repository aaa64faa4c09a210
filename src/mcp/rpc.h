#pragma once
// The JSON-RPC 2.0 layer: one message per line on standard input and output.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vokt::mcp {

struct IncomingMessage {
  enum class Kind {
    Skip,          // not JSON, a response from the client, or an object without "id": no answer
    Notification,  // a valid notification
    Request,       // a valid request
    Invalid,       // answered with the error below
  };
  Kind kind = Kind::Skip;
  nlohmann::json id;  // the request's id (null for Invalid without a usable id)
  std::string method;
  nlohmann::json params;  // an object, or null when absent
  int error_code = -32600;
  std::string error_message = "Invalid request";
};

// Reads one line (a leading UTF-8 byte-order mark is ignored). A NUL byte makes the line no JSON
// at all. A request nested deeper than the JSON depth limit is answered "Invalid params" (with
// its id when that can be read); a notification like it is dropped.
IncomingMessage classify_line(std::string_view line);

// The id of a request line too long to be read, from the first and the last bytes of it
// (clients write "id" first or last): a string or whole-number "id" member of the top object
// among the members that start it or as its last member. Null when neither end shows one.
nlohmann::json dropped_line_id(std::string_view head, std::string_view tail);

nlohmann::json result_message(const nlohmann::json& id, nlohmann::json result);
nlohmann::json error_message(const nlohmann::json& id, int code, std::string_view message);

inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kServerNotInitialized = -32002;

}  // namespace vokt::mcp
