#pragma once
// The page's permission tables, compiled in: which "plugin:<group>|<command>" calls the window
// "main" may make, under which grants, and the scopes that bound their arguments.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vokt::config {

// One allowed (or denied) entry of a scope; the keys that matter depend on the plug-in.
struct ScopeEntry {
  std::string_view path;  // opener paths: "$APPDATA" stands for the application's data folder
  std::string_view url;   // opener addresses
  std::string_view name;  // shell-open entries
  std::string_view cmd;
  std::vector<std::string> args;
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct Grant {
  std::vector<std::string_view> windows;  // window-label patterns
  bool local_pages_only = true;           // the program's own embedded pages, never a remote one
  int scope_key = 0;                      // entry of the command-scope table; 0 for none
};

struct GrantedCommand {
  std::string wire;  // "plugin:<group>|<command>"
  std::vector<Grant> grants;
};

// Who makes a call: the window's label and whether the calling page is one of our own
// embedded pages.
struct Caller {
  std::string_view window;
  bool own_page = false;
};

// What a granted call may do: the scopes of its remaining grants and its group's global scope.
struct CallScopes {
  std::vector<const Scope*> command_scopes;
  bool unscoped_grant = false;  // at least one remaining grant carries no command scope
  const Scope* global_scope = nullptr;
};

class PermissionTable {
 public:
  static const PermissionTable& builtin();

  std::span<const GrantedCommand> commands() const { return commands_; }
  const GrantedCommand* find(std::string_view wire) const;
  const Scope* command_scope(int key) const;
  const Scope* global_scope(std::string_view group) const;

  // The lookup of one call: the name must be granted, and some grant must match the window and
  // the page. Answers the scopes, or the refusal's text.
  struct Decision {
    std::optional<CallScopes> scopes;
    std::string refusal;
    explicit operator bool() const { return scopes.has_value(); }
  };
  Decision check(std::string_view wire, const Caller& caller) const;

  // This table with more commands granted to the window "main" (for test programs that bring a
  // plug-in of their own; the program itself never calls it).
  PermissionTable with_grants(std::span<const std::string_view> wires) const;

 private:
  PermissionTable();
  std::vector<GrantedCommand> commands_;  // sorted by wire name
  std::vector<std::pair<int, Scope>> command_scopes_;
  std::vector<std::pair<std::string, Scope>> global_scopes_;
};

// Glob matching of a scope pattern: "**" any number of path parts, "*" any text within one
// part (never a "/").
bool glob_matches(std::string_view pattern, std::string_view text);

// Whether `path` lies inside the path entries of `scopes` once both are canonical: symbolic
// links resolved, "." and ".." removed, "$APPDATA" replaced by `app_data`. A path that cannot
// be made absolute is outside.
bool path_in_scopes(const CallScopes& scopes, const std::filesystem::path& path, const std::filesystem::path& app_data);

// Whether an address matches a url entry of the scopes ("*" there stands for any text).
bool url_in_scopes(const CallScopes& scopes, std::string_view url);

}  // namespace vokt::config
