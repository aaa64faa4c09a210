/*
 * Answers tool calls about stored meetings with JSON results or a Swedish error text.
 * open_mcp_store picks the database file under the data directory, and run_store_tool parses a
 * tool's arguments and hands them to its handler. The handlers defined here open the database for
 * one call inside guarded, load rows and build the JSON; a StoreFailure on the way becomes an
 * error result through store_error_text. No state is kept between calls, so paging rests on the
 * offset and limit that come with the arguments.
 */
#include "mcp/store.h"

#include <fmt/format.h>

#include "database/library_failure.h"
#include "lib/logging/log_line.h"
#include "mcp/args.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

// An absent state means a finished meeting and gives no note. A state without a sentence of its
// own falls through to the general one, so a transcript answered with "complete": false has a note
// as well.
std::optional<std::string> incomplete_note(const std::optional<std::string>& state) {
  if (!state) return std::nullopt;
  if (*state == "recovered") {
    return "Inspelningen återställdes efter att appen stängts. Ljudet kan sluta innan mötet gjorde det.";
  }
  if (*state == "interrupted") return "Transkriberingen avbröts. Slutet av texten kan saknas.";
  if (*state == "processing") return "Mötet transkriberas fortfarande. Slutet av texten kan saknas.";
  return "Mötets text är inte komplett.";
}

// The division stays in floating point: 100 seconds reach round_to_i64 as about 1.67, where
// integer division would have cut them to 1.
std::int64_t duration_minutes(double seconds) { return round_to_i64(seconds / 60.0); }

// The comparison comes first because the subtraction is unsigned and would wrap for an offset past
// the end. With total 45, offset 20 and 20 shown the answer is 5; with offset 60 and none shown it
// is 0. The sum can't overflow for the callers here: once something is shown, offset + shown is at
// most total.
std::uint64_t remaining(std::uint64_t total, std::uint64_t shown, std::uint64_t offset) {
  return total > shown + offset ? total - shown - offset : 0;
}

// Argument errors come first, then the body runs; a StoreFailure ends it with its text.
template <typename Body>
StoreResult guarded(Body&& body) {
  // The bodies open the database themselves, so a StoreFailure from opening is turned into a
  // result just like one from a later read. Other exception types pass through to the caller.
  try {
    return body();
  } catch (const StoreFailure& failure) {
    return StoreResult::failure(store_error_text(failure.error));
  }
}

StoreResult list_meetings(const std::filesystem::path& db_path, std::uint64_t limit, std::uint64_t offset,
                          const std::optional<std::string>& from, const std::optional<std::string>& to) {
  return guarded([&] {
    const MeetingDb db = open_meeting_db(db_path);
    std::vector<MeetingRow> rows = load_meeting_rows(db);
    // Filtering comes before the count, so total and remaining describe the date range and not the
    // whole store. erase_if keeps the order the rows were loaded in, which the paging relies on.
    std::erase_if(rows, [&](const MeetingRow& row) { return !in_date_range(row.created_at, from, to); });
    const std::uint64_t total = rows.size();
    json meetings = json::array();
    // An offset at or past total runs no round and gives an empty page. A limit of 0 does the
    // same, but remaining then still counts what lies from offset on.
    for (std::uint64_t i = offset; i < total && meetings.size() < limit; ++i) {
      const MeetingRow& row = rows[i];
      // Turns are loaded inside the paging loop, so just the listed meetings pay for reading and
      // word-counting a transcript.
      const Transcript transcript = load_turns(db, row);
      std::uint64_t words = 0;
      for (const auto& turn : transcript.turns) words += count_words(turn.text);
      meetings.push_back({{"complete", !row.processing_state.has_value()},
                          {"date", row.created_at},
                          {"duration_minutes", duration_minutes(row.duration_sec)},
                          {"has_protocol", parse_protocol(row.analysis_json, row.ai_template_used).has_value()},
                          {"id", row.id},
                          {"title", meeting_title(row.filename, row.created_at)},
                          {"transcript_source", transcript.source},
                          {"url", meeting_url(row.id)},
                          {"word_count", words}});
    }
    const std::uint64_t shown = meetings.size();
    return StoreResult::success({{"meetings", std::move(meetings)},
                                 {"offset", offset},
                                 {"remaining", remaining(total, shown, offset)},
                                 {"total", total}});
  });
}

StoreResult get_meeting_protocol(const std::filesystem::path& db_path, std::int64_t id) {
  return guarded([&] {
    const MeetingDb db = open_meeting_db(db_path);
    const MeetingRow row = load_meeting_row(db, id);
    const auto minutes = parse_protocol(row.analysis_json, row.ai_template_used);
    json result = {{"complete", !row.processing_state.has_value()},
                   {"date", row.created_at},
                   {"id", row.id},
                   {"title", meeting_title(row.filename, row.created_at)},
                   {"url", meeting_url(row.id)}};
    // Both branches set "protocol", with an explicit null when there is none, so the key is
    // present either way. The note goes with the null.
    if (minutes) {
      result["protocol"] = {{"action_items", minutes->action_items},
                            {"ai_generated", true},
                            {"decisions", minutes->decisions},
                            {"summary", minutes->summary},
                            {"template_used", minutes->template_used ? json(*minutes->template_used) : json()}};
    } else {
      result["note"] = "Mötet har inget protokoll. Skapa ett i Vokt, eller läs transkriptet med vokt_get_transcript.";
      result["protocol"] = nullptr;
    }
    return StoreResult::success(std::move(result));
  });
}

StoreResult get_meeting_transcript(const std::filesystem::path& db_path, std::int64_t id, bool turns_wanted,
                                   std::uint64_t offset, std::uint64_t limit) {
  return guarded([&] {
    const MeetingDb db = open_meeting_db(db_path);
    const MeetingRow row = load_meeting_row(db, id);
    const Transcript transcript = load_turns(db, row);
    const std::uint64_t total = transcript.turns.size();
    // The text, the optional turns array and remaining_turns are built from this one slice, so
    // they agree with each other.
    std::vector<Turn> page;
    for (std::uint64_t i = offset; i < total && page.size() < limit; ++i) page.push_back(transcript.turns[i]);
    std::string text;
    for (const auto& line : transcript_lines(page)) {
      // The line break goes before a line and not after it, so the text doesn't end in a newline.
      if (!text.empty()) text += '\n';
      text += line;
    }
    json metadata = {{"complete", !row.processing_state.has_value()},
                     {"date", row.created_at},
                     {"duration_minutes", duration_minutes(row.duration_sec)},
                     {"offset", offset},
                     {"remaining_turns", remaining(total, page.size(), offset)},
                     {"total_turns", total},
                     {"transcript_source", transcript.source}};
    if (const auto note = incomplete_note(row.processing_state)) metadata["note"] = *note;
    json result = {{"id", row.id},
                   {"metadata", std::move(metadata)},
                   {"text", std::move(text)},
                   {"title", meeting_title(row.filename, row.created_at)},
                   {"url", meeting_url(row.id)}};
    // The same page again as structured turns, on request, since it repeats the content of the
    // text.
    if (turns_wanted) {
      json items = json::array();
      for (const auto& turn : page) items.push_back(turn_to_json(turn));
      result["turns"] = std::move(items);
    }
    return StoreResult::success(std::move(result));
  });
}

StoreResult list_action_items(const std::filesystem::path& db_path, const std::optional<std::string>& from,
                              const std::optional<std::string>& to, std::uint64_t limit) {
  return guarded([&] {
    const MeetingDb db = open_meeting_db(db_path);
    const std::vector<MeetingRow> rows = load_meeting_rows(db);
    json items = json::array();
    std::uint64_t total = 0;
    std::uint64_t meetings_with_actions = 0;
    for (const auto& row : rows) {
      if (!in_date_range(row.created_at, from, to)) continue;
      const auto minutes = parse_protocol(row.analysis_json, row.ai_template_used);
      if (!minutes) continue;
      // Counts meetings, not actions: a protocol with an empty action list adds nothing, and the
      // limit has no influence.
      if (!minutes->action_items.empty()) ++meetings_with_actions;
      for (const auto& action : minutes->action_items) {
        ++total;
        // Skips the item but keeps looping, so that the counts cover the whole date range. With
        // limit 50 and 73 actions the answer lists 50 and reports total 73.
        if (items.size() >= limit) continue;
        items.push_back({{"action", action},
                         {"date", row.created_at},
                         {"meeting_complete", !row.processing_state.has_value()},
                         {"meeting_id", row.id},
                         {"meeting_title", meeting_title(row.filename, row.created_at)},
                         {"url", meeting_url(row.id)}});
      }
    }
    json result = {
        {"action_items", std::move(items)}, {"meetings_with_actions", meetings_with_actions}, {"total", total}};
    if (total > 0) result["ai_generated"] = true;
    return StoreResult::success(std::move(result));
  });
}

}  // namespace

// The first two kinds return their text from the switch. A database error leaves it by break, has
// its detail logged to stderr and gets one of two general texts, so the library's own message
// stays out of the answer.
std::string store_error_text(const StoreError& error) {
  switch (error.kind) {
    case StoreError::Kind::NoDatabase: return "Det finns inga möten i Vokt på den här datorn ännu.";
    case StoreError::Kind::NotFound:
      return fmt::format(
          "Inget möte med id {} finns i Vokt. Använd vokt_list_meetings eller vokt_search_meetings för att hitta "
          "rätt id.",
          error.id);
    case StoreError::Kind::Db: break;
  }
  log_line(fmt::format("vokt --mcp: databasfel: {}", error.message), LogStream::Stderr);
  // Only a library held by the window passes by itself; a damaged one stays so until the user
  // acts, and the window tells the user what is wrong.
  if (error.message == db::kLibraryBusyText) return "Vokt kunde inte läsa mötena just nu. Försök igen om en stund.";
  return std::string(kUnreadableLibraryText);
}

// Dates and ids are parsed before a handler runs, so a bad one is reported without opening the
// database. The first bad argument ends the call: with both dates wrong, the error is about
// "from".
StoreResult run_store_tool(const std::filesystem::path& db_path, std::string_view tool, const json& args) {
  if (tool == "vokt_list_meetings") {
    auto from = parse_date_arg(args, "from");
    if (!from) return StoreResult::failure(from.error());
    auto to = parse_date_arg(args, "to");
    if (!to) return StoreResult::failure(to.error());
    const auto limit = read_limit(args, 20, 50);
    return list_meetings(db_path, limit, read_offset(args), from.value(), to.value());
  }
  if (tool == "vokt_get_protocol") {
    const auto id = parse_meeting_id(args);
    if (!id) return StoreResult::failure(id.error());
    return get_meeting_protocol(db_path, id.value());
  }
  if (tool == "vokt_get_transcript") {
    const auto id = parse_meeting_id(args);
    if (!id) return StoreResult::failure(id.error());
    const bool turns = wants_turns(args);
    const auto offset = read_offset(args);
    return get_meeting_transcript(db_path, id.value(), turns, offset, read_limit(args, 120, 400));
  }
  // The arguments are passed on unparsed, unlike those of the other tools.
  if (tool == "vokt_search_meetings") return search_meetings(db_path, args);
  if (tool == "vokt_list_action_items") {
    auto from = parse_date_arg(args, "from");
    if (!from) return StoreResult::failure(from.error());
    auto to = parse_date_arg(args, "to");
    if (!to) return StoreResult::failure(to.error());
    return list_action_items(db_path, from.value(), to.value(), read_limit(args, 50, 200));
  }
  return StoreResult::failure(fmt::format("Okänt verktyg: {}", tool));
}

// A null, an array or a string in place of the arguments counts as an empty object, so the parsers
// are handed an object whatever the client sent.
StoreResult open_mcp_store(const std::filesystem::path& data_dir, std::string_view tool, const json& args) {
  return run_store_tool(data_dir / "whisper.db", tool, args.is_object() ? args : json::object());
}

}  // namespace vokt::mcp
