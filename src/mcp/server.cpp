/*
 * Builds what an MCP server sends back: the handshake answers, the tool catalogue, the prompt
 * texts and the envelope around tool results. Apart from constant tables there is no shared state,
 * so the functions can be called in any order and each returns a fresh value. The handshake takes
 * its version from negotiation and passes it to the server description, which the discovery answer
 * reuses with a list of versions. Tool names and prompt names each stand in more than one place
 * here, and those places have to agree.
 */
#include "mcp/server.h"

#include <array>

#include "lib/core/program_version.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

// Kept oldest to newest, because the last entry is the answer to a client that asks for something
// unknown. kNewestProtocolVersion is left out on purpose of the lookup: it is offered through
// discovery_info, not through negotiation.
constexpr std::array<std::string_view, 4> kInitializeVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                 "2025-11-25"};

// Sent to the client as running text, so the tool names inside it are not tied to kToolNames by
// the compiler. Renaming a tool means changing this text too.
constexpr std::string_view kInstructions =
    "Vokt is a Swedish meeting transcription app. These tools read the user's meetings stored on this computer: "
    "transcripts (mostly Swedish) and AI meeting minutes with decisions and action items. All tools are "
    "read-only. Prefer vokt_get_protocol for an overview of one meeting and vokt_search_meetings to find "
    "meetings, and read full transcripts with vokt_get_transcript only when the details are needed. "
    "Cite meetings by title and date.";

// Has to hold the same names as tool_definitions, since is_known_tool looks here and not in the
// catalogue. A tool added only there would be listed but unknown. The array size must match the
// entries: a spare slot would be an empty view, which makes the empty name a known tool.
constexpr std::array<std::string_view, 5> kToolNames = {
    "vokt_list_meetings", "vokt_search_meetings", "vokt_get_transcript", "vokt_get_protocol", "vokt_list_action_items"};

// The date format stands in the description alone. The schema has no pattern, so by the schema any
// string passes.
json date_property() { return {{"type", "string"}, {"description", "Date as YYYY-MM-DD (inclusive)."}}; }

// Both JSON types are declared, so a client may send 42 as well as "42".
json id_property(std::string_view description) {
  return {{"type", json::array({"string", "integer"})}, {"description", description}};
}

// Without a maximum the key is left out rather than written as null. For example (0, nullopt, 0)
// gives minimum 0 and default 0, while (1, 50, 20) also gets maximum 50.
json count_property(int minimum, std::optional<int> maximum, int fallback) {
  json p = {{"type", "integer"}, {"minimum", minimum}, {"default", fallback}};
  if (maximum) p["maximum"] = *maximum;
  return p;
}

// The annotations are the same for whatever is passed in: read-only, idempotent and confined to
// local data. A tool that changes something cannot be built with this helper as it stands, because
// clients may use these hints to decide whether to ask the user first.
json tool(std::string_view name, std::string_view title, std::string_view description, json schema) {
  return {{"name", name},
          {"description", description},
          {"inputSchema", std::move(schema)},
          {"annotations",
           {{"title", title},
            {"readOnlyHint", true},
            {"destructiveHint", false},
            {"idempotentHint", true},
            {"openWorldHint", false}}}};
}

// Leaving out `required` omits the key, which in JSON Schema makes every property optional.
json object_schema(json properties, std::optional<json> required = std::nullopt) {
  json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (required) schema["required"] = *required;
  return schema;
}

// Arguments that are not an object, a missing key, a value of another type and a blank string all
// give nothing, so callers have a single case to handle.
std::optional<std::string> trimmed_string(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const std::string_view text = trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  // Copied, because the trimmed view points into `args`.
  return std::string(text);
}

}  // namespace

// Matches whole strings exactly, with no ordering of dates. "2025-03-26" is echoed back, while
// "2026-07-28", a number or null all get "2025-11-25".
std::string negotiate_protocol_version(const json& requested) {
  if (requested.is_string()) {
    const auto& version = requested.get_ref<const std::string&>();
    for (const auto known : kInitializeVersions) {
      if (version == known) return version;
    }
  }
  return std::string(kInitializeVersions.back());
}

// The version is written as given, so the caller negotiates first. The empty objects under
// capabilities announce prompts and tools without any of their optional features, such as change
// notifications.
json server_info(std::string_view protocol_version) {
  return {{"protocolVersion", protocol_version},
          {"capabilities", {{"prompts", json::object()}, {"tools", json::object()}}},
          {"serverInfo", {{"name", kServerName}, {"version", program_version()}}},
          {"instructions", kInstructions}};
}

json discovery_info() {
  json versions = json::array();
  for (const auto v : kInitializeVersions) versions.push_back(v);
  // Appended last, which keeps the list in ascending order: the four versions of the initialize
  // handshake, then this one.
  versions.push_back(kNewestProtocolVersion);
  json info = server_info(kNewestProtocolVersion);
  // Discovery reports a list instead of one chosen version, so the single field that server_info
  // always writes is taken out again.
  info.erase("protocolVersion");
  info["supportedVersions"] = std::move(versions);
  return info;
}

// The ranges and defaults are what clients are told; building the catalogue enforces none of them.
// A changed limit must therefore also be changed where the arguments are read.
json tool_definitions() {
  json tools = json::array();
  tools.push_back(tool(
      "vokt_list_meetings", "List meetings",
      "List the user's meetings in Vokt, newest first. Returns id, title (name and time), date, length in minutes, "
      "word count and whether AI meeting minutes exist. Use the id with the other tools. Use from/to to limit the "
      "period; use vokt_search_meetings instead when looking for a topic.",
      object_schema({{"limit", count_property(1, 50, 20)},
                     {"offset", count_property(0, std::nullopt, 0)},
                     {"from", date_property()},
                     {"to", date_property()}})));
  // json::array spells out that `required` is a list even when it holds one name, since a bare
  // brace list can be read in more than one way by the JSON library.
  tools.push_back(tool(
      "vokt_search_meetings", "Search meetings",
      "Search the user's meetings for words in transcripts and meeting minutes. Matching is on words, not meaning, "
      "and ignores case (including Swedish å, ä, ö), so search in Swedish and try synonyms if nothing is found. "
      "Returns id, title, url, date and a snippet per meeting, ranked by how many of the words match. An empty "
      "result means no meeting contains the words.",
      object_schema(
          {{"query", {{"type", "string"}, {"description", "One or more words, for example \"budget styrelse\"."}}},
           {"limit", count_property(1, 25, 10)}},
          json::array({"query"}))));
  // By the declared defaults a meeting of 300 turns is read with offsets 0, 120 and 240. Offset
  // has no maximum because the length differs between meetings.
  tools.push_back(tool(
      "vokt_get_transcript", "Get transcript",
      "Read the transcript of one meeting as speaker turns (who said what). Long meetings are paged: read "
      "`metadata.remaining_turns` and call again with a higher offset to continue. Prefer vokt_get_protocol first, "
      "since a full transcript is long. format \"text\" returns only the text, \"turns\" also returns each turn "
      "with its start time.",
      object_schema({{"id", id_property("Meeting id from vokt_list_meetings or vokt_search_meetings.")},
                     {"offset", count_property(0, std::nullopt, 0)},
                     {"limit", count_property(1, 400, 120)},
                     {"format", {{"type", "string"}, {"enum", json::array({"turns", "text"})}, {"default", "text"}}}},
                    json::array({"id"}))));
  tools.push_back(
      tool("vokt_get_protocol", "Get meeting minutes",
           "Read the AI meeting minutes of one meeting: summary, decisions and action items. This is the shortest way "
           "to learn what a meeting was about. The minutes are written by a language model and carry ai_generated: "
           "true; say so when you pass them on. Returns protocol: null if the user has not created minutes for the "
           "meeting; then read the transcript instead.",
           object_schema({{"id", id_property("Meeting id.")}}, json::array({"id"}))));
  tools.push_back(tool(
      "vokt_list_action_items", "List action items",
      "List action items from the meeting minutes of all meetings in a period, with the meeting each came from. "
      "Use this for questions like \"what have I promised to do?\" instead of reading every meeting. Only meetings "
      "with minutes have action items. The items come from AI-generated minutes (ai_generated: true).",
      object_schema({{"from", date_property()}, {"to", date_property()}, {"limit", count_property(1, 200, 50)}})));
  return tools;
}

bool is_known_tool(std::string_view name) {
  for (const auto known : kToolNames) {
    if (name == known) return true;
  }
  return false;
}

// The argument names and their `required` flags mirror render_prompt: a missing "mote" gives no
// prompt there, while a missing "period" falls back to 14 days. The fallback is also promised in
// the description, so the two texts change together.
json prompt_definitions() {
  return json::array(
      {{{"name", "vokt_vad_har_jag_lovat"},
        {"title", "Vad har jag lovat att göra?"},
        {"description", "Sammanställ åtgärdspunkterna från dina möten under en period."},
        {"arguments",
         json::array({{{"name", "period"},
                       {"description",
                        "Till exempel \"den här veckan\" eller \"sedan 1 oktober\". Utelämnas: senaste 14 dagarna."},
                       {"required", false}}})}},
       {{"name", "vokt_uppfoljningsmejl"},
        {"title", "Skriv ett uppföljningsmejl"},
        {"description", "Skriv ett uppföljningsmejl efter ett möte, med beslut och åtgärder."},
        {"arguments",
         json::array({{{"name", "mote"}, {"description", "Mötets namn, datum eller id."}, {"required", true}}})}}});
}

// An unknown name and a missing required argument both end as nothing, so the caller cannot tell
// them apart from the result.
std::optional<std::string> render_prompt(std::string_view name, const json& args) {
  if (name == "vokt_uppfoljningsmejl") {
    const auto mote = trimmed_string(args, "mote");
    // A blank or non-text value counts as missing too, which keeps an empty pair of quotes out of
    // the prompt.
    if (!mote) return std::nullopt;
    return "Hitta mötet \"" + *mote +
           "\" med vokt_search_meetings eller vokt_list_meetings, läs protokollet med vokt_get_protocol (och "
           "transkriptet bara om protokollet saknas), och skriv ett kort uppföljningsmejl på svenska till "
           "deltagarna: tack för mötet, besluten, åtgärderna med ansvarig, och nästa steg. Skriv bara det som står "
           "i mötet.";
  }
  if (name == "vokt_vad_har_jag_lovat") {
    // The argument is free text and goes into the sentence unparsed; turning "den här veckan" into
    // dates is left to the model that reads the prompt.
    const std::string period = trimmed_string(args, "period").value_or("de senaste 14 dagarna");
    return "Använd vokt_list_action_items för perioden " + period +
           " och sammanställ vad jag har lovat att göra, grupperat per möte med datum. Markera punkter där det "
           "framgår att någon annan än jag är ansvarig. Hitta inte på punkter som inte står i protokollen.";
  }
  return std::nullopt;
}

// The same value is sent twice: as serialized text for clients that read only `content`, and as
// JSON for those that read `structuredContent`. The text is made from the value itself, so the two
// cannot drift apart.
json tool_success(const json& value) {
  return {{"content", json::array({{{"type", "text"}, {"text", compact(value)}}})},
          {"structuredContent", value},
          {"isError", false}};
}

// The failure travels as an ordinary result with isError set, so the model can read the text and
// act on it, and there is no structuredContent.
json tool_error(std::string_view text) {
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

// The texts are shown to the user and so are in Swedish. Callers test the state first, because
// Valid yields an empty string.
std::string session_error_text(SessionState state) {
  switch (state) {
    case SessionState::Missing:
      return "MCP är inte påslaget i Vokt. Öppna Vokt, logga in och slå på \"Låt min AI-assistent läsa mina "
             "möten\" under Inställningar.";
    case SessionState::Invalid:
      return "Vokt kunde inte läsa sin MCP-inställning. Slå av och på MCP under Inställningar i Vokt.";
    case SessionState::Expired:
      return "Inloggningen i Vokt har gått ut. Öppna Vokt så förnyas den, och försök sedan igen.";
    case SessionState::Valid: break;
  }
  return {};
}

// With its default handler dump throws on invalid UTF-8; `replace` writes U+FFFD instead, so one
// bad byte in a stored text does not cost the whole answer.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace vokt::mcp
