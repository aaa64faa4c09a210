/*
 * Turns the JSON arguments of one command call into typed values, or into the finished error text
 * for the page. The constructor parses once; each reader then finds its key through lookup,
 * directly or by way of required, checks the JSON type and converts. A refusal found by a reader
 * gets its command and key from wrap. Errors handed up from lookup and required have been wrapped
 * already and are passed on unchanged, since a second wrapping would repeat the prefix. Reading
 * leaves the parsed object as it was, so keys may be read in whatever order the command wants.
 */
#include "app/commands/command_args.h"

#include "database/record_args.h"

#include <limits>

namespace vokt::commands {

using json = nlohmann::ordered_json;

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  // Becomes the reason inside argument_error, so the command and key appear twice: "invalid args
  // `id` for command `greet`: command greet missing required key id".
  return fmt::format("command {} missing required key {}", command, key);
}

std::string missing_state_error(std::string_view command, std::string_view key) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`: the state has to be handed to the shell "
      "before this command is used",
      key, command);
}

std::string describe_json(const json& value) { return json_read::describe(value); }

namespace {

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json(value), expected);
}

}  // namespace

// Reports no failure itself: text that does not parse, or is not an object, leaves valid_ false,
// and the first lookup answers with the error. A command that reads no arguments therefore runs
// regardless.
ArgReader::ArgReader(AppHandle& app, std::string_view command, std::string_view args_json)
    : app_(app), command_(command) {
  // Repeated keys stay visible to the record readers, which refuse them.
  auto parsed = parse_json_keeping_duplicates(args_json);
  if (!parsed) return;
  args_ = std::move(parsed).value();
  valid_ = args_.is_object();
}

// Three outcomes: an error when there is no argument object, a null pointer when the key is
// absent, otherwise a pointer into args_, which is good only as long as this reader lives.
Result<const json*> ArgReader::lookup(std::string_view key) {
  if (!valid_) return wrap(key, "the call's arguments are not a JSON object");
  auto it = args_.find(key);
  if (it == args_.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

// A key that is present with the value null passes here; the typed readers then refuse it as a
// wrong type, not as a missing key.
Result<const json*> ArgReader::required(std::string_view key) {
  auto found = lookup(key);
  if (!found) return found;
  if (found.value() == nullptr) return wrap(key, missing_key_reason(command_, key));
  return found;
}

Result<std::string> ArgReader::text(std::string_view key) {
  auto v = required(key);
  if (!v) return Error{v.error()};
  if (!v.value()->is_string()) return wrap(key, invalid_type(*v.value(), "a string"));
  return v.value()->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  // An absent key and an explicit null give the same empty answer; a value of another type is
  // still an error.
  if (v.value() == nullptr || v.value()->is_null()) return std::optional<std::string>{};
  if (!v.value()->is_string()) return wrap(key, invalid_type(*v.value(), "a string"));
  return std::optional<std::string>{v.value()->get<std::string>()};
}

Result<bool> ArgReader::boolean(std::string_view key) {
  auto v = required(key);
  if (!v) return Error{v.error()};
  if (!v.value()->is_boolean()) return wrap(key, invalid_type(*v.value(), "a boolean"));
  return v.value()->get<bool>();
}

namespace {

// Integers: only JSON integers (no fraction, no exponent) within the type's range.
template <typename T>
Result<T> to_integer(const json& value, std::string_view type_name) {
  // Must come before the signed case: the library counts unsigned numbers as integers too, and
  // 18446744073709551615 read as int64 would turn into -1. For u32, 4294967295 passes and
  // 4294967296 is refused.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return Error{invalid_value(value, type_name)};
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast, because -1 as uint64 is the largest value and would
      // pass the upper limit of u64.
      if (n < 0 || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return Error{invalid_value(value, type_name)};
      }
    } else {
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return Error{invalid_value(value, type_name)};
      }
    }
    return static_cast<T>(n);
  }
  // Numbers written with a fraction or an exponent end here as well: 3.0 is refused although its
  // value is whole.
  return Error{invalid_type(value, type_name)};
}

}  // namespace

Result<std::int64_t> ArgReader::i64(std::string_view key) {
  auto v = required(key);
  if (!v) return Error{v.error()};
  auto n = to_integer<std::int64_t>(*v.value(), "i64");
  if (!n) return wrap(key, n.error());
  return n;
}

Result<std::uint64_t> ArgReader::u64(std::string_view key) {
  auto v = required(key);
  if (!v) return Error{v.error()};
  auto n = to_integer<std::uint64_t>(*v.value(), "u64");
  if (!n) return wrap(key, n.error());
  return n;
}

Result<std::uint32_t> ArgReader::u32(std::string_view key) {
  auto v = required(key);
  if (!v) return Error{v.error()};
  auto n = to_integer<std::uint32_t>(*v.value(), "u32");
  if (!n) return wrap(key, n.error());
  return n;
}

Result<std::optional<std::uint64_t>> ArgReader::optional_u64(std::string_view key) {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  if (v.value() == nullptr || v.value()->is_null()) return std::optional<std::uint64_t>{};
  auto n = to_integer<std::uint64_t>(*v.value(), "u64");
  if (!n) return wrap(key, n.error());
  return std::optional<std::uint64_t>{n.value()};
}

Result<std::optional<std::uint32_t>> ArgReader::optional_u32(std::string_view key) {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  if (v.value() == nullptr || v.value()->is_null()) return std::optional<std::uint32_t>{};
  auto n = to_integer<std::uint32_t>(*v.value(), "u32");
  if (!n) return wrap(key, n.error());
  return std::optional<std::uint32_t>{n.value()};
}

Result<float> ArgReader::f32(std::string_view key) {
  auto v = required(key);
  if (!v) return Error{v.error()};
  // Whole numbers are accepted too, so 1 and 1.0 read the same. The value is read as a double and
  // then rounded to the nearest float.
  if (!v.value()->is_number()) return wrap(key, invalid_type(*v.value(), "f32"));
  return static_cast<float>(v.value()->get<double>());
}

Result<std::optional<double>> ArgReader::optional_f64(std::string_view key) {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  if (v.value() == nullptr || v.value()->is_null()) return std::optional<double>{};
  if (!v.value()->is_number()) return wrap(key, invalid_type(*v.value(), "f64"));
  return std::optional<double>{v.value()->get<double>()};
}

Result<std::vector<std::pair<std::string, std::string>>> ArgReader::text_pairs(std::string_view key) {
  auto v = required(key);
  if (!v) return Error{v.error()};
  const json& list = *v.value();
  if (!list.is_array()) return wrap(key, invalid_type(list, "a sequence"));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(list.size());
  for (const json& pair : list) {
    // Being an array, having length 2 and holding strings are checked in this order, so the
    // indexing below cannot miss. One bad pair refuses the whole list; order and repeated names
    // are kept.
    if (!pair.is_array()) return wrap(key, invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2) {
      return wrap(key, fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
    }
    for (const json& part : pair) {
      if (!part.is_string()) return wrap(key, invalid_type(part, "a string"));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

Result<const json*> ArgReader::value(std::string_view key, bool optional) {
  auto v = lookup(key);
  if (!v) return v;
  if (v.value() == nullptr || v.value()->is_null()) {
    if (optional) return static_cast<const json*>(nullptr);
    // A required key holding null gets past this on purpose of the next step: the pointer to the
    // null goes to the record reader, which judges it with its own text.
    if (v.value() == nullptr) return wrap(key, missing_key_reason(command_, key));
  }
  return v;
}

}  // namespace vokt::commands
