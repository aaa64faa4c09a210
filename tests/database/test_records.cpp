/*
 * Pins the exact text that records, numbers and strings turn into as JSON, and the values or error
 * messages that come back when JSON is read into records. The writer half compares strings
 * character by character, so key order, number form and escaping all count. The reader half sends
 * its input through parse(), which keeps repeated keys, so the readers can report duplicates. A
 * table test selects the reader by an enum and reduces each outcome to one string. One sample
 * recording links the halves: its JSON is checked as text and later read back and compared as a
 * value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "database/json_writer.h"
#include "database/page_records.h"
#include "database/record_args.h"
#include "database/records.h"
#include "lib/core/utf8.h"

namespace vokt {
namespace {

using ojson = nlohmann::ordered_json;

// EXPECT is used because ASSERT expands to a bare return, which does not compile in a function
// with a result. Malformed text therefore marks the test failed and the caller carries on with a
// JSON null.
ojson parse(std::string_view text) {
  Result<ojson> parsed = parse_json_keeping_duplicates(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? parsed.value() : ojson();
}

// Covers both sides of each switch between plain digits and exponent form. For double, 1e15 is
// still written out and 1e16 is not; 0.00001 is written out and 1e-6 is not. Whole values keep a
// trailing ".0", so they still look like floating point.
TEST(NumberForms, ShortestRoundTripWithRyuLayout) {
  struct Case {
    double value;
    const char* f64;
  };
  // JSON has no spelling for NaN or infinity, so the expected form of all three non-finite rows is
  // null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Comparing text rather than numbers is what separates -0.0 from 0.0, since the two are equal
  // under ==.
  const Case cases[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {nan, "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f64(c.value), c.f64) << c.f64;

  // Floats need their own formatter and table: 0.1f widened to double would print as
  // 0.10000000149011612 instead of 0.1.
  struct FloatCase {
    float value;
    const char* f32;
  };
  // The switch points differ from those for double. 1e13f already takes an exponent, where a
  // double stays in digits up to 1e15, and 1e-6f is written as 0.000001, where a double gives
  // 1e-6.
  const FloatCase float_cases[] = {
      {0.008f, "0.008"},
      {3.0f, "3.0"},
      {0.1f, "0.1"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {0.70710677f, "0.70710677"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const FloatCase& c : float_cases) EXPECT_EQ(format_f32(c.value), c.f32) << c.f32;
}

TEST(NumberForms, StringsEscapeControlsButKeepUtf8) {
  std::string out;
  append_json_string(out, "MÖTET \"citat\" \\ \n\t\x01\x7f/");
  EXPECT_EQ(out, "\"MÖTET \\\"citat\\\" \\\\ \\n\\t\\u0001\x7f/\"");
  // The writer appends to its target, so without this clear the second check would still see the
  // first string.
  out.clear();
  // 0xff can never start a character and 0xc3 is a lead byte with nothing after it, so each
  // becomes its own U+FFFD, three bytes in UTF-8.
  append_json_string(out, "bad\xff\xc3");
  EXPECT_EQ(out, "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// A broken sequence costs one U+FFFD for the longest piece that could still have begun a valid
// character. E2 82 is such a piece and gives one mark. ED may not be followed by A0, so ED, A0 and
// 80 each stand alone and give three.
TEST(NumberForms, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"m\xC3\xB6te", "m\xC3\xB6te"},
      {"a\xE2\x82.wav", "a" + fffd + ".wav"},  // truncated three-byte form
      {"\xF0\x9F\x98x", fffd + "x"},           // truncated four-byte form
      {"\xE2\x82", fffd},                      // truncated at the end
      {"\xC0\xAF", fffd + fffd},               // overlong: no valid prefix
      {"\xED\xA0\x80", fffd + fffd + fffd},    // surrogate
      {"\x80\xFF", fffd + fffd},               // lone continuation, invalid byte
  };
  // Both the plain conversion and the JSON writer must agree on every row. The inputs hold nothing
  // that needs escaping, so the JSON form is just the converted text in quotes; a row with a quote
  // or control character would break that.
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in.size() << " bytes";
    std::string json;
    append_json_string(json, c.in);
    EXPECT_EQ(json, "\"" + c.out + "\"");
  }
}

// Some optional fields, such as cloud_job_id and speaker_map, are left unset so that the writers
// have nulls to produce. The inner quotes of analysis_json exercise escaping. Changing a value
// here means changing the expected text in the tests that use it.
Recording sample_recording() {
  Recording r;
  r.id = 7;
  r.filename = "session_1.wav";
  r.file_path = "/data/recordings/session_1.wav";
  r.duration_sec = 3.0;
  r.created_at = "2026-01-02T03:04:05.123Z";
  r.sync_status = "local";
  r.analysis_json = "{\"summary\":\"ok\"}";
  r.cloud_transcript = "Hej från MÖTET";
  r.has_segments = true;
  r.processing_state = "processing";
  return r;
}

// Unset optionals are written as null rather than left out, so a record type has the same keys in
// the same order whatever it holds. A new or moved field shows up here as a text mismatch.
TEST(RecordWriters, GoldenJsonOfEveryRecord) {
  const Recording recording = sample_recording();
  // The fields not set here show their defaults in the expected text. The NaN peak must come out
  // as null, and 0.008f must print as a float, not as its longer double expansion.
  SessionDiagnostics diag;
  diag.levels_measured = true;
  diag.mic_peak = std::numeric_limits<float>::quiet_NaN();
  diag.sys_peak = 0.5f;
  diag.vad_threshold = 0.008f;
  diag.vad_segments = 4;
  diag.segments_saved = 3;
  diag.word_count = 12;
  diag.flush_wait_ms = 120;

  // Fills the optional error and exit code that stay null in the other diagnostics value. Its row
  // compares only the tail from "whisper_failed" on; if that key were renamed, find would return
  // npos and substr would throw instead of giving a plain mismatch.
  SessionDiagnostics failed;
  failed.whisper_failed = 1;
  failed.whisper_error = "timeout";
  failed.whisper_exit_code = -9;

  // Initialised by position: id, recording id, start, end, text, speaker. Reordering the struct's
  // members would silently change what such rows mean wherever the types still fit.
  Segment segment{5, 7, 1.0, 2.25, "Hej", "MÖTET"};

  struct Case {
    std::string actual;
    const char* expected;
  };
  // Audio bytes and samples go out as one base64 string, not as a number array: 82, 0, 255 become
  // "UgD/". Three float samples take 12 bytes and so 16 characters, which shows that the infinite
  // sample keeps its slot and does not shift the one after it. Empty lists are written as [], not
  // null.
  const Case cases[] = {
      {to_json(recording),
       R"({"id":7,"filename":"session_1.wav","file_path":"/data/recordings/session_1.wav","duration_sec":3.0,)"
       R"("created_at":"2026-01-02T03:04:05.123Z","sync_status":"local","cloud_job_id":null,)"
       R"("analysis_json":"{\"summary\":\"ok\"}","ai_template_used":null,"cloud_transcript":"Hej från MÖTET",)"
       R"("cloud_segments":null,"speaker_map":null,"audio_deleted":false,"has_segments":true,)"
       R"("processing_state":"processing"})"},
      {to_json(Recording{.duration_sec = std::nan("")}),
       R"({"id":null,"filename":"","file_path":"","duration_sec":null,"created_at":"","sync_status":"",)"
       R"("cloud_job_id":null,"analysis_json":null,"ai_template_used":null,"cloud_transcript":null,)"
       R"("cloud_segments":null,"speaker_map":null,"audio_deleted":false,"has_segments":false,)"
       R"("processing_state":null})"},
      {to_json(segment),
       R"({"id":5,"recording_id":7,"start_time":1.0,"end_time":2.25,"text":"Hej","speaker":"MÖTET"})"},
      {to_json(Segment{std::nullopt, std::nullopt, 0.5, 1.5, "a", "DU"}),
       R"({"id":null,"recording_id":null,"start_time":0.5,"end_time":1.5,"text":"a","speaker":"DU"})"},
      {to_json(LeftoverMarker{1700000000000, std::nullopt}), R"({"started_at":1700000000000,"stopped_at":null})"},
      {to_json(TranscriptionChunk{"hej då", "MÖTET", 1.5, 3.0, 2}),
       R"({"text":"hej då","source":"MÖTET","start":1.5,"end":3.0,"generation":2})"},
      {to_json(CloudChunk{{82, 0, 255}, "MOLN", 0.0, 0.5}),
       R"({"audio":"UgD/","speaker":"MOLN","start":0.0,"duration":0.5})"},
      {to_json(LiveDiarizePcm{{0.5f, std::numeric_limits<float>::infinity(), -0.1f}}),
       R"({"samples":"AAAAPwAAAADNzMy9"})"},
      {to_json(RecordingFileRef{"/r/a.wav"}), R"({"file_path":"/r/a.wav"})"},
      {to_json(DiscardedRecording{"/tmp/session_1.wav", 2.5}),
       R"({"file_path":"/tmp/session_1.wav","duration_sec":2.5})"},
      {to_json(std::vector<AudioDevice>{{"Mikrofon", true}, {"USB", false}}),
       R"([{"name":"Mikrofon","is_default":true},{"name":"USB","is_default":false}])"},
      {to_json(AudioAmplitude{0.008f, 0.25f}), R"({"mic":0.008,"system":0.25})"},
      {to_json(CleanupResult{2, 4096, {3, 9}}), R"({"deleted_count":2,"freed_bytes":4096,"deleted_ids":[3,9]})"},
      {to_json(CleanupResult{}), R"({"deleted_count":0,"freed_bytes":0,"deleted_ids":[]})"},
      {to_json(StorageUsage{1000, 24576, 3}), R"({"recordings_bytes":1000,"db_bytes":24576,"file_count":3})"},
      {to_json(diag),
       R"({"levels_measured":true,"mic_peak":null,"sys_peak":0.5,"mic_seen":false,"mic_max_rms":0.0,)"
       R"("sys_max_rms":0.0,"vad_threshold":0.008,"vad_segments":4,"short_dropped":0,"whisper_text":0,)"
       R"("whisper_empty":0,"whisper_failed":0,"whisper_error":null,"whisper_exit_code":null,"segments_saved":3,)"
       R"("word_count":12,"flush_wait_ms":120,"flush_timed_out":false,"cloud_streaming":false})"},
      {to_json(failed).substr(to_json(failed).find("\"whisper_failed\"")),
       R"("whisper_failed":1,"whisper_error":"timeout","whisper_exit_code":-9,"segments_saved":0,)"
       R"("word_count":0,"flush_wait_ms":0,"flush_timed_out":false,"cloud_streaming":false})"},
      {to_json(std::vector<Recording>{}), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The recording's keys sit at the top level next to "diagnostics" instead of inside an object of
// their own. That gives 15 recording keys plus one.
TEST(RecordWriters, RecordingWithDiagnosticsFlattensTheRecording) {
  const Recording recording = sample_recording();
  const std::string text = to_json(RecordingWithDiagnostics{recording, SessionDiagnostics{}});
  const std::string plain = to_json(recording);
  // The last character is left out on both sides because the plain text closes with a brace where
  // the combined text goes on with a comma.
  ASSERT_EQ(text.substr(0, plain.size() - 1), plain.substr(0, plain.size() - 1));
  EXPECT_NE(text.find(R"("processing_state":"processing","diagnostics":{"levels_measured":false,)"), std::string::npos);
  // The first brace closes the diagnostics object, the second the whole record.
  EXPECT_EQ(text.substr(text.size() - 2), "}}");
  // Still one valid document whose top level has 16 keys.
  EXPECT_EQ(nlohmann::json::parse(text).size(), 16u);
}

// ---- readers -------------------------------------------------------------------------------

constexpr const char* kRecordingFields =
    R"("filename":"a.wav","file_path":"/x/a.wav","duration_sec":1,"created_at":"t","sync_status":"local")";

// Builds an object around the five required fields. No commas are added here, so extra_before must
// end with one and extra_after must start with one. Giving the same key in both, or one of the
// five in either, produces a duplicate.
std::string recording_object(std::string_view extra_before, std::string_view extra_after = "") {
  std::string out = "{";
  out += extra_before;
  out += kRecordingFields;
  out += extra_after;
  out += "}";
  return out;
}

// The readers return different Result types, so a table row names its reader by this value instead
// of holding a function.
enum class Reader { Recording, Segment, Segments, Marker };

// Reduces any reader's outcome to a string, where empty means it succeeded. The value read is
// dropped; ValuesAndDefaults checks values.
std::string read_error(Reader reader, const ojson& value) {
  switch (reader) {
    case Reader::Recording: {
      auto r = read_recording(value);
      return r.ok() ? "" : r.error();
    }
    case Reader::Segment: {
      auto r = read_segment(value);
      return r.ok() ? "" : r.error();
    }
    case Reader::Segments: {
      auto r = read_segments(value);
      return r.ok() ? "" : r.error();
    }
    case Reader::Marker: {
      auto r = read_leftover_marker(value);
      return r.ok() ? "" : r.error();
    }
  }
  // Reached only if the value matches no case. No row expects "?", so a reader added to the enum
  // but not to the switch fails its rows.
  return "?";
}

// The rows also fix which error wins. A wrong type is reported before missing fields, as
// {"filename":5} shows, and before a short array, as in [null,"a.wav",7]. "Invalid type" means the
// wrong kind of value; "invalid value" means an integer out of range, such as 9223372036854775808,
// one above the i64 maximum.
TEST(RecordReaders, ErrorTable) {
  struct Case {
    Reader reader;
    std::string json;
    std::string error;  // empty: reads
  };
  // The first ten elements of a recording in array form, left without the closing bracket so that
  // rows can end or extend it. Ten is the shortest accepted length: nine fails, and the last five
  // may be missing. Adding six makes 16, one too many.
  const std::string ten = R"([null,"a.wav","/x/a.wav",1.5,"t","local",null,null,null,null)";
  // Absent and null are not the same for booleans: has_segments may be left out but not null,
  // while id accepts both. The array form can be stricter than the object form: a marker object
  // may omit stopped_at, but [5] is refused. Unknown keys are ignored in objects, whereas extra
  // array elements are an error.
  const std::vector<Case> cases = {
      // Recording, object form
      {Reader::Recording, recording_object(""), ""},
      {Reader::Recording, recording_object(R"("title":"ignored","nested":{"filename":1},)"), ""},
      {Reader::Recording, R"({"filename":"a","file_path":"b","duration_sec":1,"created_at":"t"})",
       "missing field `sync_status`"},
      {Reader::Recording, R"({"file_path":"b","duration_sec":1,"created_at":"t"})", "missing field `filename`"},
      {Reader::Recording, recording_object(R"("filename":"b",)"), "duplicate field `filename`"},
      {Reader::Recording, recording_object(R"("id":1,)", R"(,"id":2)"), "duplicate field `id`"},
      {Reader::Recording, recording_object(R"("id":3.5,)"), "invalid type: floating point `3.5`, expected i64"},
      {Reader::Recording, recording_object(R"("id":1e3,)"), "invalid type: floating point `1000.0`, expected i64"},
      {Reader::Recording, recording_object(R"("id":9223372036854775808,)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {Reader::Recording, recording_object(R"("id":null,"processing_state":null,)"), ""},
      {Reader::Recording, R"({"filename":5})", "invalid type: integer `5`, expected a string"},
      {Reader::Recording, recording_object(R"("audio_deleted":1,)"), "invalid type: integer `1`, expected a boolean"},
      {Reader::Recording, recording_object(R"("has_segments":null,)"), "invalid type: null, expected a boolean"},
      {Reader::Recording, recording_object(R"("duration_sec":"2",)"), "invalid type: string \"2\", expected f64"},
      {Reader::Recording, R"("x")", "invalid type: string \"x\", expected struct Recording"},
      {Reader::Recording, "null", "invalid type: null, expected struct Recording"},
      {Reader::Recording, "true", "invalid type: boolean `true`, expected struct Recording"},
      // Recording, array form
      {Reader::Recording, ten + "]", ""},
      {Reader::Recording, R"([null,"a.wav","/x/a.wav",1.5,"t","local",null,null,null])",
       "invalid length 9, expected struct Recording with 15 elements"},
      {Reader::Recording, ten + R"(,null,null,false,false,null])", ""},
      {Reader::Recording, ten + R"(,null,null,false,false,null,1])",
       "invalid length 16, expected fewer elements in array"},
      {Reader::Recording, R"([null,"a.wav",7])", "invalid type: integer `7`, expected a string"},
      // Segment
      {Reader::Segment, R"({"start_time":3,"end_time":4.5,"text":"hej","speaker":"DU","title":"x"})", ""},
      {Reader::Segment, R"({"id":3.5,"start_time":3,"end_time":4.5,"text":"hej","speaker":"DU"})",
       "invalid type: floating point `3.5`, expected i64"},
      {Reader::Segment, R"({"start_time":3,"end_time":4.5,"text":"hej"})", "missing field `speaker`"},
      {Reader::Segment, R"({"start_time":3,"start_time":3,"end_time":4.5,"text":"hej","speaker":"DU"})",
       "duplicate field `start_time`"},
      {Reader::Segment, R"([null,null,0,1,"t","DU"])", ""},
      {Reader::Segment, R"([null,null,0,1,"t"])", "invalid length 5, expected struct Segment with 6 elements"},
      {Reader::Segment, R"([null,null,0,1,"t","DU",1])", "invalid length 7, expected fewer elements in array"},
      {Reader::Segment, "[]", "invalid length 0, expected struct Segment with 6 elements"},
      {Reader::Segment, "3", "invalid type: integer `3`, expected struct Segment"},
      // list of Segment
      {Reader::Segments, "[]", ""},
      {Reader::Segments, R"([[null,null,0,1,"t","DU"],{"start_time":1,"end_time":2,"text":"u","speaker":"MÖTET"}])",
       ""},
      {Reader::Segments, R"({"start_time":1})", "invalid type: map, expected a sequence"},
      {Reader::Segments, R"([[null,null,0,1,"t","DU"],{"start_time":1}])", "missing field `end_time`"},
      // LeftoverMarker
      {Reader::Marker, R"({"started_at":5})", ""},
      {Reader::Marker, R"({"started_at":5,"stopped_at":null})", ""},
      {Reader::Marker, R"({"started_at":-1})", "invalid value: integer `-1`, expected u64"},
      {Reader::Marker, R"({"started_at":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {Reader::Marker, R"({"stopped_at":3})", "missing field `started_at`"},
      {Reader::Marker, "[5,null]", ""},
      {Reader::Marker, "[5]", "invalid length 1, expected struct LeftoverMarker with 2 elements"},
      {Reader::Marker, "[5,6,7]", "invalid length 3, expected fewer elements in array"},
      {Reader::Marker, "[]", "invalid length 0, expected struct LeftoverMarker with 2 elements"},
  };
  // The JSON text labels a failure, since the rows carry no names.
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.reader, parse(c.json)), c.error) << c.json;
  }
}

// Checks what the error table cannot see: which field each value lands in and what fields not
// given turn into.
TEST(RecordReaders, ValuesAndDefaults) {
  // The duration in the shared fields is the integer 1, so this also shows that an f64 field
  // accepts whole numbers. Absent booleans become false and absent optionals stay empty.
  Result<Recording> object = read_recording(parse(recording_object(R"("id":4,"cloud_job_id":"job",)")));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object.value().id, 4);
  EXPECT_EQ(object.value().filename, "a.wav");
  EXPECT_EQ(object.value().duration_sec, 1.0);
  EXPECT_EQ(object.value().cloud_job_id, "job");
  EXPECT_FALSE(object.value().processing_state.has_value());
  EXPECT_FALSE(object.value().audio_deleted);
  EXPECT_FALSE(object.value().has_segments);

  // With ten elements, the last two must land in ai_template_used and cloud_transcript, and
  // cloud_segments is the first field left to its default. A shift by one position would show in
  // these checks.
  Result<Recording> array = read_recording(parse(R"([1,"a.wav","/x/a.wav",1.5,"t","local","job","{}","mall","text"])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array.value().ai_template_used, "mall");
  EXPECT_EQ(array.value().cloud_transcript, "text");
  EXPECT_FALSE(array.value().cloud_segments.has_value());

  Result<Segment> segment = read_segment(parse(R"({"start_time":3,"end_time":4,"text":"t","speaker":"MÖTET"})"));
  ASSERT_TRUE(segment.ok());
  EXPECT_EQ(segment.value(), (Segment{std::nullopt, std::nullopt, 3.0, 4.0, "t", "MÖTET"}));

  // The largest u64, 2^64 - 1. It would not fit a signed 64-bit integer and would lose its exact
  // value as a double.
  Result<LeftoverMarker> marker = read_leftover_marker(parse("[18446744073709551615,null]"));
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(marker.value(), (LeftoverMarker{18446744073709551615ull, std::nullopt}));
}

// A null pointer and a JSON null both succeed with an empty optional. A marker that is present but
// malformed stays an error and is not treated as absent.
TEST(RecordReaders, OptionalMarker) {
  // Named variables are needed because the reader takes a pointer to the JSON value.
  const ojson null_value = nullptr;
  const ojson only_start = parse(R"({"started_at":9})");
  const ojson negative = parse(R"({"started_at":-9})");
  EXPECT_FALSE(read_optional_leftover_marker(nullptr).value().has_value());
  EXPECT_FALSE(read_optional_leftover_marker(&null_value).value().has_value());
  auto marker = read_optional_leftover_marker(&only_start);
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(marker.value(), (LeftoverMarker{9, std::nullopt}));
  EXPECT_EQ(read_optional_leftover_marker(&negative).error(), "invalid value: integer `-9`, expected u64");
}

TEST(RecordReaders, RepeatedKeysSurviveParsingOfTheWholeArgumentObject) {
  // The two "segments" entries differ in length, so the size of 0 found below proves that a lookup
  // returns the first one. The repeated "filename" checks that nested objects keep their
  // duplicates too.
  const ojson args = parse(R"({"recording":{"filename":"a","filename":"b"},"segments":[],"segments":[1]})");
  // Lookups see the first entry; the entries stay in order for the readers.
  EXPECT_EQ(args.find("segments")->size(), 0u);
  EXPECT_EQ(read_recording(args.at("recording")).error(), "duplicate field `filename`");
  EXPECT_EQ(args.dump(), R"({"recording":{"filename":"a","filename":"b"},"segments":[],"segments":[1]})");

  // Truncated text, trailing text and empty input are all refused through the Result. In the NUL
  // case the explicit length 4 is needed, because a string built from the bare literal would end
  // at the NUL and hold just {}.
  EXPECT_FALSE(parse_json_keeping_duplicates("{\"a\":").ok());
  EXPECT_FALSE(parse_json_keeping_duplicates("[1] x").ok());
  EXPECT_FALSE(parse_json_keeping_duplicates("").ok());
  // Text after a NUL byte is read (and refused); nesting is bounded before any tree is walked.
  EXPECT_FALSE(parse_json_keeping_duplicates(std::string("{}\0x", 4)).ok());
  // This nests 1,000,001 arrays, while the next check requires 128 levels to be accepted, so the
  // depth limit must lie between the two.
  EXPECT_FALSE(parse_json_keeping_duplicates("[" + std::string(1000000, '[') + std::string(1000000, ']') + "]").ok());
  EXPECT_TRUE(parse_json_keeping_duplicates(std::string(128, '[') + std::string(128, ']')).ok());
}

// The writer's nulls for unset fields must read back as empty optionals, or the comparison of
// whole records fails.
TEST(RecordReaders, WrittenRecordsReadBack) {
  const Recording recording = sample_recording();
  Result<Recording> back = read_recording(parse(to_json(recording)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), recording);
}

// Each range check sits one step outside its type: 4294967296 is refused and 4294967295 accepted
// for u32, and -2147483649 is one below the i32 minimum. Whole numbers are accepted as floats, but
// booleans are not accepted as numbers.
TEST(ScalarReaders, RangesAndTypes) {
  EXPECT_EQ(json_read::u32(parse("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_read::u32(parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(json_read::i32(parse("-2147483649")).error(), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(json_read::f32(parse("3")).value(), 3.0f);
  EXPECT_EQ(json_read::f64(parse("true")).error(), "invalid type: boolean `true`, expected f64");
  EXPECT_EQ(json_read::string(parse("[1]")).error(), "invalid type: sequence, expected a string");
  // The parsed string contains a real newline. The message shows it escaped again, so the error
  // stays on one line.
  EXPECT_EQ(json_read::boolean(parse("\"a\\nb\"")).error(), "invalid type: string \"a\\nb\", expected a boolean");
  EXPECT_EQ(json_read::i64(parse("-5")).value(), -5);
}

}  // namespace
}  // namespace vokt
