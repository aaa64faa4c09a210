/*
 * Turns JSON from command arguments into records, reporting bad input as error texts. Parsing
 * builds a DOM through SAX callbacks that keep repeated keys, which an ordinary DOM parse would
 * merge before they could be refused. Each record type has a table of fields, and read_record
 * walks an object or array against it, calling a scalar reader for each value it finds. Reading
 * stops at the first error, and that text travels up unchanged.
 */
#include "database/record_args.h"
#include "lib/core/debug_text.h"
#include "lib/core/json_limits.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <utility>

namespace vokt {

using ojson = nlohmann::ordered_json;

// ---- parsing that keeps repeated keys ------------------------------------------------------

namespace {

// Builds the tree while the parser reports values in document order. A value goes into the
// innermost open container, and an object or array stays open from its start call to its end call.
class DuplicateKeepingBuilder : public nlohmann::json_sax<ojson> {
 public:
  // Complete only when the parse succeeded; after a failure it may hold a partial tree.
  ojson root;
  std::string error;

  bool null() override { return add(ojson(nullptr)); }
  bool boolean(bool v) override { return add(ojson(v)); }
  // The parser reports negative integers here and the others through number_unsigned. An integer
  // too large for 64 bits arrives as a float.
  bool number_integer(number_integer_t v) override { return add(ojson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(ojson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(ojson(v)); }
  bool string(string_t& v) override { return add(ojson(std::move(v))); }
  bool binary(binary_t& v) override { return add(ojson::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    // The container is stored first and the stack gets the address of the stored node, so that
    // later children land in the tree and not in a copy.
    ojson* node = insert(ojson::object());
    stack_.push_back(node);
    return true;
  }
  bool key(string_t& k) override {
    // Held until the value arrives. If that value is an object, insert uses up this key before the
    // inner keys come in.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    ojson* node = insert(ojson::array());
    stack_.push_back(node);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Returning false makes sax_parse stop and answer false.
    return false;
  }

 private:
  bool add(ojson value) {
    insert(std::move(value));
    return true;
  }

  // Puts the value at the root, at the end of the open array, or under the pending key of the open
  // object, and answers its address inside the tree.
  ojson* insert(ojson value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    ojson& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Straight into the ordered map's vector, so that a repeated key stays a separate entry.
    auto& entries = static_cast<ojson::object_t::Container&>(parent.get_ref<ojson::object_t&>());
    // For {"id":1,"id":2} this leaves two "id" entries. Growing the vector can move earlier
    // siblings, but those are already closed and no longer on the stack.
    entries.emplace_back(std::move(pending_key_), std::move(value));
    return &entries.back().second;
  }

  // Open containers, outermost first. The pointers stay valid because only the innermost container
  // grows, so the one holding an open child does not move it.
  std::vector<ojson*> stack_;
  std::string pending_key_;
};

}  // namespace

// The text is checked before the parser sees it. Parser failures come back either through the
// builder's error or as an exception, and both end up as an Error.
Result<ojson> parse_json_keeping_duplicates(std::string_view text) {
  if (const JsonTextFault fault = json_text_fault(text); fault != JsonTextFault::None) {
    return Error{std::string(json_text_fault_text(fault))};
  }
  DuplicateKeepingBuilder builder;
  bool ok = false;
  try {
    ok = ojson::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  if (!ok) return Error{builder.error.empty() ? std::string("invalid JSON") : builder.error};
  // The move is needed, since returning a member of a local object would otherwise copy the whole
  // tree.
  return std::move(builder.root);
}

// ---- scalar readers ------------------------------------------------------------------------

namespace json_read {

std::string describe(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case ojson::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case ojson::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case ojson::value_t::number_float: return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case ojson::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case ojson::value_t::array: return "sequence";
    case ojson::value_t::object: return "map";
    case ojson::value_t::binary: return "byte array";
    case ojson::value_t::discarded: break;
  }
  return "unknown value";
}

std::string invalid_type(const ojson& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

namespace {

// Accepts whole numbers that fit Int. For i32, 3000000000 gives "invalid value: integer
// `3000000000`, expected i32", while 5.0 is a float and gives "invalid type".
template <typename Int>
Result<Int> read_integer(const ojson& v, std::string_view expected) {
  // This test must come first: is_number_integer() is also true for unsigned values, and reading
  // one above the int64 maximum as signed would turn it negative.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return Error{fmt::format("invalid value: integer `{}`, expected {}", u, expected)};
    }
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    if constexpr (std::numeric_limits<Int>::is_signed) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return Error{fmt::format("invalid value: integer `{}`, expected {}", i, expected)};
      }
    } else {
      // The sign is tested before the cast. For u64, -1 would otherwise become the largest value,
      // which is not above the maximum and would pass.
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<Int>::max()) {
        return Error{fmt::format("invalid value: integer `{}`, expected {}", i, expected)};
      }
    }
    return static_cast<Int>(i);
  }
  return Error{invalid_type(v, expected)};
}

}  // namespace

Result<std::int64_t> i64(const ojson& v) { return read_integer<std::int64_t>(v, "i64"); }
Result<std::int32_t> i32(const ojson& v) { return read_integer<std::int32_t>(v, "i32"); }
Result<std::uint64_t> u64(const ojson& v) { return read_integer<std::uint64_t>(v, "u64"); }
Result<std::uint32_t> u32(const ojson& v) { return read_integer<std::uint32_t>(v, "u32"); }

// Integers are accepted too; above 2^53 they may be rounded.
Result<double> f64(const ojson& v) {
  if (!v.is_number()) return Error{invalid_type(v, "f64")};
  return v.get<double>();
}

// Reads a double and narrows it, so digits beyond float precision are lost.
Result<float> f32(const ojson& v) {
  if (!v.is_number()) return Error{invalid_type(v, "f32")};
  return static_cast<float>(v.get<double>());
}

// No conversion takes place: 0, 1 and "true" are refused.
Result<bool> boolean(const ojson& v) {
  if (!v.is_boolean()) return Error{invalid_type(v, "a boolean")};
  return v.get<bool>();
}

Result<std::string> string(const ojson& v) {
  if (!v.is_string()) return Error{invalid_type(v, "a string")};
  return v.get<std::string>();
}

}  // namespace json_read

// ---- record readers ------------------------------------------------------------------------

namespace {

// Reads one field's JSON value into the record; answers an error text or nothing.
template <typename T>
using FieldReader = std::function<std::optional<std::string>(const ojson&, T&)>;

// One row of a record's table. The position of the row is also the field's position in the array
// form.
template <typename T>
struct FieldSpec {
  std::string_view name;
  // Applies to the object form alone; the array form goes by array_required.
  bool required_in_object;
  FieldReader<T> read;
};

// Leaves the target untouched on error. T is named by the macros and V is deduced from both
// arguments, so the reader's result type must match the field's type exactly.
template <typename T, typename V>
std::optional<std::string> store(Result<V> result, V& target) {
  if (!result.ok()) return result.error();
  target = std::move(result).value();
  return std::nullopt;
}

// Null clears the target and counts as success. Another value must still have the right type, so a
// number for a text field is an error.
template <typename T, typename V>
std::optional<std::string> store_optional(const ojson& v, Result<V> (*read)(const ojson&), std::optional<V>& target) {
  if (v.is_null()) {
    target.reset();
    return std::nullopt;
  }
  Result<V> result = read(v);
  if (!result.ok()) return result.error();
  target = std::move(result).value();
  return std::nullopt;
}

// The two macros differ in how they treat null, not absence. A field such as audio_deleted uses
// this one with a false flag: it may be left out, but an explicit null is refused.
#define VOKT_REQUIRED(T, field, reader) \
  [](const ojson& v, T& r) -> std::optional<std::string> { return store<T>(reader(v), r.field); }
#define VOKT_OPTIONAL(T, field, reader) \
  [](const ojson& v, T& r) -> std::optional<std::string> { return store_optional<T>(v, reader, r.field); }

// Fields that the input leaves out keep the defaults of a fresh T. N comes from the table, so a
// new row needs no other count changed, but array_required has to be checked by hand.
template <typename T, std::size_t N>
Result<T> read_record(const ojson& value, const FieldSpec<T> (&fields)[N], std::string_view record_name,
                      std::size_t array_required) {
  T record{};
  if (value.is_object()) {
    bool seen[N] = {};
    for (const auto& entry : value.items()) {
      const std::string& key = entry.key();
      // N means "no match", being one past the last valid index.
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name == key) {
          index = i;
          break;
        }
      }
      if (index == N) continue;  // not a field of the record
      // Checked before reading, so the second value is never looked at. Unknown keys have been
      // skipped by now and may repeat.
      if (seen[index]) return Error{fmt::format("duplicate field `{}`", key)};
      if (auto err = fields[index].read(entry.value(), record)) return Error{*err};
      seen[index] = true;
    }
    // Runs after the whole object is read and reports the first gap in table order: an empty
    // object read as a Segment gives "missing field `start_time`".
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required_in_object) {
        return Error{fmt::format("missing field `{}`", fields[i].name)};
      }
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t size = value.size();
    // With 15 fields and 10 required, 8 elements give "invalid length 8, expected struct Recording
    // with 15 elements", while 12 elements are accepted and the last three fields keep their
    // defaults.
    for (std::size_t i = 0; i < N; ++i) {
      if (i < size) {
        if (auto err = fields[i].read(value[i], record)) return Error{*err};
      } else if (i < array_required) {
        return Error{fmt::format("invalid length {}, expected struct {} with {} elements", size, record_name, N)};
      } else {
        break;
      }
    }
    // Comes after the loop, so a bad element among the first N is reported before the excess
    // length.
    if (size > N) return Error{fmt::format("invalid length {}, expected fewer elements in array", size)};
    return record;
  }
  return Error{json_read::invalid_type(value, fmt::format("struct {}", record_name))};
}

// The order is part of the array format: moving a row changes which element fills which field. The
// table is filled during static initialization, so readers must not be called from static
// initializers in other source files.
const FieldSpec<Recording> kRecordingFields[] = {
    {"id", false, VOKT_OPTIONAL(Recording, id, json_read::i64)},
    {"filename", true, VOKT_REQUIRED(Recording, filename, json_read::string)},
    {"file_path", true, VOKT_REQUIRED(Recording, file_path, json_read::string)},
    {"duration_sec", true, VOKT_REQUIRED(Recording, duration_sec, json_read::f64)},
    {"created_at", true, VOKT_REQUIRED(Recording, created_at, json_read::string)},
    {"sync_status", true, VOKT_REQUIRED(Recording, sync_status, json_read::string)},
    {"cloud_job_id", false, VOKT_OPTIONAL(Recording, cloud_job_id, json_read::string)},
    {"analysis_json", false, VOKT_OPTIONAL(Recording, analysis_json, json_read::string)},
    {"ai_template_used", false, VOKT_OPTIONAL(Recording, ai_template_used, json_read::string)},
    {"cloud_transcript", false, VOKT_OPTIONAL(Recording, cloud_transcript, json_read::string)},
    {"cloud_segments", false, VOKT_OPTIONAL(Recording, cloud_segments, json_read::string)},
    {"speaker_map", false, VOKT_OPTIONAL(Recording, speaker_map, json_read::string)},
    {"audio_deleted", false, VOKT_REQUIRED(Recording, audio_deleted, json_read::boolean)},
    {"has_segments", false, VOKT_REQUIRED(Recording, has_segments, json_read::boolean)},
    {"processing_state", false, VOKT_OPTIONAL(Recording, processing_state, json_read::string)},
};

const FieldSpec<Segment> kSegmentFields[] = {
    {"id", false, VOKT_OPTIONAL(Segment, id, json_read::i64)},
    {"recording_id", false, VOKT_OPTIONAL(Segment, recording_id, json_read::i64)},
    {"start_time", true, VOKT_REQUIRED(Segment, start_time, json_read::f64)},
    {"end_time", true, VOKT_REQUIRED(Segment, end_time, json_read::f64)},
    {"text", true, VOKT_REQUIRED(Segment, text, json_read::string)},
    {"speaker", true, VOKT_REQUIRED(Segment, speaker, json_read::string)},
};

// In an object stopped_at may be absent, but an array needs both positions: [100,null] is accepted
// and [100] is refused for its length.
const FieldSpec<LeftoverMarker> kMarkerFields[] = {
    {"started_at", true, VOKT_REQUIRED(LeftoverMarker, started_at, json_read::u64)},
    {"stopped_at", false, VOKT_OPTIONAL(LeftoverMarker, stopped_at, json_read::u64)},
};

#undef VOKT_REQUIRED
#undef VOKT_OPTIONAL

}  // namespace

// The 10 makes an array reach at least through cloud_transcript; the five fields after it may be
// left off.
Result<Recording> read_recording(const ojson& value) { return read_record(value, kRecordingFields, "Recording", 10); }

// All six positions are needed in an array, so an unknown id or recording_id has to be given as
// null there.
Result<Segment> read_segment(const ojson& value) { return read_record(value, kSegmentFields, "Segment", 6); }

Result<std::vector<Segment>> read_segments(const ojson& value) {
  // Without this test null would iterate as empty and pass for an empty list.
  if (!value.is_array()) return Error{json_read::invalid_type(value, "a sequence")};
  std::vector<Segment> segments;
  segments.reserve(value.size());
  for (const auto& element : value) {
    Result<Segment> segment = read_segment(element);
    // One bad element fails the whole list. The text does not say which element it was.
    if (!segment.ok()) return Error{segment.error()};
    segments.push_back(std::move(segment).value());
  }
  return segments;
}

Result<LeftoverMarker> read_leftover_marker(const ojson& value) {
  return read_record(value, kMarkerFields, "LeftoverMarker", 2);
}

// An absent marker is a success holding an empty optional; an Error means that a value was given
// but could not be read.
Result<std::optional<LeftoverMarker>> read_optional_leftover_marker(const ojson* value) {
  if (value == nullptr || value->is_null()) return std::optional<LeftoverMarker>{};
  Result<LeftoverMarker> marker = read_leftover_marker(*value);
  if (!marker.ok()) return Error{marker.error()};
  return std::optional<LeftoverMarker>{std::move(marker).value()};
}

}  // namespace vokt
