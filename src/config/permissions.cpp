/*
 * Decides whether a window may make a named call, and which scopes bound its arguments. The
 * constructor expands the grouped grants into one row per wire name, sorted for binary search, and
 * fills the scope tables that grants refer to by key. check finds the row, keeps the grants that
 * fit the caller and returns pointers to their scopes. path_in_scopes and url_in_scopes then test
 * an argument against those scopes, where a matching deny entry outweighs any allow entry. The
 * pointers lead into the table, so it must outlive the scopes it handed out.
 */
#include "config/permissions.h"

#include "config/build_settings.h"
#include "lib/core/utf8.h"

#include <algorithm>
#include <system_error>

namespace vokt::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainWindow = "main";
// These keys link a grant to its entry in command_scopes_. They must differ from each other and
// from 0, which marks a grant without a scope.
constexpr int kOpenPathScope = 1;
constexpr int kShellOpenScope = 2;

// A group may fill several rows so that its commands can carry different keys, as "opener" does. A
// command should stand in one row only: find returns a single entry per wire name, so the grants
// of a repeated one would not be seen. The keys {0, kShellOpenScope} give a command two grants,
// one unscoped and one bound.
struct GroupGrant {
  std::string_view group;
  std::vector<std::string_view> commands;
  std::vector<int> scope_keys;  // one grant per entry (0: no scope)
};

// The capability of the window "main", resolved.
std::vector<GroupGrant> granted_groups() {
  return {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"},
       {0}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {0}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {0}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       {0}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {0}},
      {"resources", {"close"}, {0}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {0}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}, {0}},
      {"window",
       {"get_all_windows",    "scale_factor",
        "inner_position",     "outer_position",
        "inner_size",         "outer_size",
        "is_fullscreen",      "is_minimized",
        "is_maximized",       "is_focused",
        "is_decorated",       "is_resizable",
        "is_maximizable",     "is_minimizable",
        "is_closable",        "is_visible",
        "is_enabled",         "title",
        "current_monitor",    "primary_monitor",
        "monitor_from_point", "available_monitors",
        "cursor_position",    "theme",
        "is_always_on_top",   "activity_name",
        "scene_identifier",   "internal_toggle_maximize"},
       {0}},
      // The page's own title bar moves, minimises, maximises and closes the window.
      {"window", {"start_dragging", "minimize", "toggle_maximize", "close", "destroy"}, {0}},
      {"clipboard-manager", {"write_text"}, {0}},
      {"dialog", {"message", "save"}, {0}},
      // No standing path: only what a save dialog grants becomes writable.
      {"fs", {"write_file", "open", "write"}, {0}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {0}},
      {"opener", {"open_path"}, {kOpenPathScope}},
      {"process", {"restart"}, {0}},
      {"shell", {"open"}, {0, kShellOpenScope}},
      {"updater", {"check", "download_and_install"}, {0}},
  };
}

// "*" matches any text, "/" included (used for addresses).
bool wildcard_matches(std::string_view pattern, std::string_view text) {
  // star is the place of the last "*" and resume the text position where its match currently ends.
  // On a mismatch that "*" takes one more character and matching restarts behind it. For "a*c" and
  // "abc" the "*" first takes nothing, "c" fails against "b", the "*" takes "b", and "c" then
  // matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern characters still left here found no text to match.
  return p == pattern.size();
}

// The scheme of an address is read in any case: the text with the scheme in lower case.
std::string with_lower_case_scheme(std::string_view url) {
  std::string out(url);
  const auto colon = out.find(':');
  if (colon == std::string::npos || colon == 0) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = out[i];
    const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!scheme_char) return std::string(url);
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// Empty parts are kept: "/a/b" gives "", "a" and "b", and an empty text gives one empty part. The
// "<=" in the loop is what adds the empty part after a trailing "/". The parts are views into the
// text and must not outlive it.
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool parts_match(std::span<const std::string_view> pattern, std::span<const std::string_view> text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == "**") {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (parts_match(pattern.subspan(1), text.subspan(skip))) return true;
    }
    return false;
  }
  return !text.empty() && wildcard_matches(pattern.front(), text.front()) &&
         parts_match(pattern.subspan(1), text.subspan(1));
}

// Canonical form: absolute, symbolic links resolved as far as the path exists, no "." or "..".
std::optional<fs::path> canonical_form(const fs::path& path) {
  // Refused before resolving, because a relative path would otherwise be read against the
  // process's current directory.
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.lexically_normal();
}

// A lone "/" is kept, so the root does not turn into an empty text.
std::string without_trailing_slash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
  const auto p = split_parts(pattern);
  const auto t = split_parts(text);
  return parts_match(p, t);
}

PermissionTable::PermissionTable() {
  for (const GroupGrant& group : granted_groups()) {
    for (std::string_view command : group.commands) {
      GrantedCommand entry;
      entry.wire = "plugin:";
      entry.wire.append(group.group).append("|").append(command);
      for (int key : group.scope_keys) entry.grants.push_back(Grant{{kMainWindow}, true, key});
      commands_.push_back(std::move(entry));
    }
  }
  // find searches by halves and needs this order; any change to commands_ has to restore it.
  std::sort(commands_.begin(), commands_.end(),
            [](const GrantedCommand& a, const GrantedCommand& b) { return a.wire < b.wire; });

  Scope open_path;
  open_path.allow.push_back(ScopeEntry{.path = "$APPDATA/recordings"});
  open_path.allow.push_back(ScopeEntry{.path = "$APPDATA/recordings/**"});
  command_scopes_.emplace_back(kOpenPathScope, std::move(open_path));

  Scope shell_open;
  std::string cloud_api(build_settings().hosts.cloud_api);
  cloud_api.append("/*");
  // name and cmd are views and need text that lives on, here literals. args holds strings, so the
  // local cloud_api is copied and may end with the constructor.
  shell_open.allow.push_back(ScopeEntry{.name = "whisper-service", .cmd = "open", .args = {cloud_api}});
  shell_open.allow.push_back(ScopeEntry{.name = "external-https", .cmd = "open", .args = {"https://*"}});
  shell_open.allow.push_back(ScopeEntry{.name = "external-start", .cmd = "open", .args = {"http://*"}});
  command_scopes_.emplace_back(kShellOpenScope, std::move(shell_open));

  Scope opener;
  for (std::string_view url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back(ScopeEntry{.url = url});
  // Kept under the group's name: check attaches it to every granted "opener" call, open_path
  // included. Its entries fill only url, so path_in_scopes passes over them.
  global_scopes_.emplace_back("opener", std::move(opener));
}

const PermissionTable& PermissionTable::builtin() {
  static const PermissionTable table;
  return table;
}

PermissionTable PermissionTable::with_grants(std::span<const std::string_view> wires) const {
  PermissionTable copy = *this;
  for (std::string_view wire : wires) {
    // A command that is already granted keeps its own grants and scopes; it does not gain an
    // unscoped one.
    if (copy.find(wire)) continue;
    copy.commands_.push_back(GrantedCommand{std::string(wire), {Grant{{kMainWindow}, true, 0}}});
    // Sorted within the loop because the next find needs the order, also to notice a name that
    // occurs twice in wires.
    std::sort(copy.commands_.begin(), copy.commands_.end(),
              [](const GrantedCommand& a, const GrantedCommand& b) { return a.wire < b.wire; });
  }
  return copy;
}

// The result points into commands_ and is null when the name is not granted.
const GrantedCommand* PermissionTable::find(std::string_view wire) const {
  auto it = std::lower_bound(commands_.begin(), commands_.end(), wire,
                             [](const GrantedCommand& c, std::string_view w) { return c.wire < w; });
  return it != commands_.end() && it->wire == wire ? &*it : nullptr;
}

const Scope* PermissionTable::command_scope(int key) const {
  for (const auto& [k, scope] : command_scopes_) {
    if (k == key) return &scope;
  }
  return nullptr;
}

const Scope* PermissionTable::global_scope(std::string_view group) const {
  for (const auto& [g, scope] : global_scopes_) {
    if (g == group) return &scope;
  }
  return nullptr;
}

PermissionTable::Decision PermissionTable::check(std::string_view wire, const Caller& caller) const {
  Decision decision;
  const GrantedCommand* command = find(wire);
  if (!command) {
    decision.refusal = "Kommandot ";
    decision.refusal.append(wire).append(" är inte tillåtet");
    return decision;
  }
  CallScopes scopes;
  bool any = false;
  for (const Grant& grant : command->grants) {
    const bool window_matches = std::any_of(grant.windows.begin(), grant.windows.end(),
                                            [&](std::string_view p) { return wildcard_matches(p, caller.window); });
    // The same grant has to fit both the window and the page; two grants that each meet one
    // condition do not add up.
    if (!window_matches || (grant.local_pages_only && !caller.own_page)) continue;
    any = true;
    // One call can end up with both kinds: "plugin:shell|open" sets unscoped_grant and also
    // receives the shell-open scope.
    if (grant.scope_key == 0) {
      scopes.unscoped_grant = true;
    } else if (const Scope* scope = command_scope(grant.scope_key)) {
      scopes.command_scopes.push_back(scope);
    }
  }
  if (!any) {
    decision.refusal = "Kommandot ";
    decision.refusal.append(wire).append(" är inte tillåtet för den här sidan");
    return decision;
  }
  // 7 is the length of "plugin:". In "plugin:opener|open_path" the "|" is at 13, so 13 - 7 = 6
  // characters are taken: "opener". Names given to with_grants must have this form too.
  const std::string_view group = wire.substr(7, wire.find('|') - 7);
  scopes.global_scope = global_scope(group);
  decision.scopes = std::move(scopes);
  return decision;
}

bool path_in_scopes(const CallScopes& scopes, const fs::path& path, const fs::path& app_data) {
  // Both paths are resolved the same way. If the data folder were reached through a symbolic link
  // and only the target were resolved, the prefix comparison below would fail for files inside it.
  const auto target = canonical_form(path);
  const auto data = canonical_form(app_data);
  if (!target || !data) return false;
  const std::string target_text = without_trailing_slash(target->string());
  const std::string base = without_trailing_slash(data->string());
  auto matches = [&](const ScopeEntry& entry) {
    if (entry.path.empty()) return false;
    constexpr std::string_view kAppData = "$APPDATA";
    if (!entry.path.starts_with(kAppData)) return glob_matches(entry.path, target_text);
    // The data folder's own name is taken literally; only the rest of the entry is a pattern.
    std::string_view relative;
    if (target_text == base) {
      relative = "";
    } else if (target_text.starts_with(base + "/")) {
      // The added "/" keeps out neighbours that share the beginning of the name: with the base
      // "/d/app", "/d/app2/x" is not inside.
      relative = std::string_view(target_text).substr(base.size());
    } else {
      return false;
    }
    return glob_matches(entry.path.substr(kAppData.size()), relative);
  };
  auto in = [&](const std::vector<ScopeEntry>& list) { return std::any_of(list.begin(), list.end(), matches); };
  std::vector<const Scope*> all = scopes.command_scopes;
  if (scopes.global_scope) all.push_back(scopes.global_scope);
  // Stays false when there are no scopes; unscoped_grant is not consulted here, so a caller that
  // wants to honour it must do so itself.
  bool allowed = false;
  for (const Scope* scope : all) {
    // Allowing only adds up while denying returns at once, so a later scope can still refuse what
    // an earlier one allowed.
    if (in(scope->deny)) return false;
    allowed = allowed || in(scope->allow);
  }
  return allowed;
}

bool url_in_scopes(const CallScopes& scopes, std::string_view url) {
  // Tested first, because "*" in an entry would accept a control character like any other text.
  if (has_control_character(url)) return false;
  const std::string address = with_lower_case_scheme(url);
  std::vector<const Scope*> all = scopes.command_scopes;
  if (scopes.global_scope) all.push_back(scopes.global_scope);
  auto matches = [&](const ScopeEntry& entry) { return !entry.url.empty() && wildcard_matches(entry.url, address); };
  bool allowed = false;
  for (const Scope* scope : all) {
    if (std::any_of(scope->deny.begin(), scope->deny.end(), matches)) return false;
    allowed = allowed || std::any_of(scope->allow.begin(), scope->allow.end(), matches);
  }
  return allowed;
}

}  // namespace vokt::config
