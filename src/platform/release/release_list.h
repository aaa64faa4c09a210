#pragma once
// How the program tells its own files in the installation folder from everybody else's: every
// release carries the list of its files (".vokt-release" at its top, written again by each
// install from what the archive really held). An update replaces and removes only the files of
// that list; whatever else the folder holds (a recogniser, models, the user's notes, folders,
// links) is not the program's and stays as it is.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vokt::release {

inline constexpr std::string_view kReleaseListName = ".vokt-release";

struct ReleaseList {
  std::string version;             // empty when not known
  std::vector<std::string> files;  // relative paths ("vokt", "icons/com.vokt.desktop.svg"), sorted, each once
};

// A relative path of a file in a release: parts separated by "/", none empty, "." or "..",
// without control characters.
bool is_release_path(std::string_view path);

std::string format_release_list(const ReleaseList& list);
// Nothing when the text is not a list of this form.
std::optional<ReleaseList> parse_release_list(std::string_view text);

// The list of the release installed in `folder`. A folder without a readable list holds a
// release unpacked before releases carried their list: the two files every release has had.
ReleaseList installed_release(const std::filesystem::path& folder);

// The folders that `files` (release paths) lie in, each with every folder above it: "a/b/c"
// gives "a" and "a/b".
std::set<std::string> folders_of(const std::vector<std::string>& files);

}  // namespace vokt::release
