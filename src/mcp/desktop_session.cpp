/*
 * Stores and removes the session file for the window, and works out the command that starts this
 * program. Writing and clearing both ask session_data_dir first and stop if the window and the
 * server would use different folders. A write then validates the session, prepares the folder,
 * fills a temporary file and renames it over the real one, so a failure before the rename leaves
 * the earlier session in place.
 */
#include "mcp/desktop_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "lib/core/fd_io.h"
#include "lib/paths/folders.h"
#include "lib/paths/path_rules.h"
#include "mcp/session.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

// Creates the folder and its missing parents with mode 0700; an existing data folder that others
// may enter is narrowed to 0700, since the session file holds the account's token.
Status make_private_folder(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& element : dir) {
    partial /= element;
    // mkdir is pointless for the root and for an empty path, so both are passed over.
    if (partial.native().empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return Error{os_error_text(errno)};
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error{os_error_text(errno)};
  if (!S_ISDIR(st.st_mode)) return Error{os_error_text(ENOTDIR)};
  // 077 covers the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0 and needs
  // no chmod. The owner test comes first because changing the mode is normally the owner's right.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0) {
    return Error{os_error_text(errno)};
  }
  return ok_status();
}

Status write_all(int fd, std::string_view data) {
  if (const int err = write_all_or_errno(fd, data.data(), data.size()); err != 0) return Error{os_error_text(err)};
  return ok_status();
}

}  // namespace

Result<std::filesystem::path> session_data_dir(const Result<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir) return Error{fmt::format("hittar ingen datakatalog: {}", app_data_dir.error())};
  const std::filesystem::path& desktop = app_data_dir.value();
  // An explicit VOKT_DATA_DIR skips the comparison, and the window's own folder is still the one
  // returned.
  if (data_dir_overridden()) return desktop;
  const auto server = mcp_data_dir();
  if (!server || same_folder(desktop, *server)) return desktop;
  return Error{fmt::format("datakatalogerna skiljer sig åt: {} och {}", desktop.native(), server->native())};
}

Status mcp_write_session(const Result<std::filesystem::path>& app_data_dir, std::string_view session_json) {
  const auto dir = session_data_dir(app_data_dir);
  if (!dir) return Error{dir.error()};
  const auto session = parse_session(session_json);
  if (!session) return Error{fmt::format("ogiltig session: {}", session.error())};
  const Session& s = session.value();
  // These checks run before the disk is touched, so a rejected session changes neither the folder
  // nor the stored file.
  if (s.user_id.empty() || s.token.empty() || s.api_base.empty() || (s.plan != "pro" && s.plan != "free")) {
    return Error{"ogiltig session: tomt fält eller okänd plan"};
  }
  if (auto made = make_private_folder(dir.value()); !made) return made;

  const std::filesystem::path target = dir.value() / kSessionFileName;
  // The temporary file shares the target's folder because rename replaces a file in one step only
  // within one file system. A reader then finds the old session or the new one, never half of it.
  const std::filesystem::path temporary = dir.value() / (std::string(kSessionFileName) + ".tmp");
  // O_TRUNC empties a leftover from an interrupted write, and O_NOFOLLOW makes open fail if the
  // name is a symbolic link.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{os_error_text(errno)};
  // The mode given to open counts only for a newly created file, so a leftover would keep its old
  // one. It is set before any of the token is written.
  Status written = ::fchmod(fd, 0600) == 0 ? write_all(fd, serialize_session(s)) : Status(Error{os_error_text(errno)});
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (written && ::fsync(fd) != 0) written = Error{os_error_text(errno)};
  // close runs whatever happened before, and its error is kept only when no earlier one exists.
  if (::close(fd) != 0 && written) written = Error{os_error_text(errno)};
  if (!written) return written;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return Error{os_error_text(errno)};
  return ok_status();
}

Status mcp_clear_session(const Result<std::filesystem::path>& app_data_dir) {
  const auto dir = session_data_dir(app_data_dir);
  if (!dir) return Error{dir.error()};
  const std::filesystem::path target = dir.value() / kSessionFileName;
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return Error{os_error_text(errno)};
  return ok_status();
}

std::string server_command_path(std::string_view executable, const char* appdir, const char* appimage) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string exe(executable);
  // The suffix has 10 characters, so "/opt/vokt (deleted)" shrinks from 19 to 9.
  if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  if (appdir == nullptr || *appdir == '\0' || appimage == nullptr || *appimage == '\0') return exe;
  std::error_code ec;
  // The executable path comes from the kernel with links resolved, so APPDIR is resolved as well
  // before the two are compared by component.
  std::filesystem::path root = std::filesystem::weakly_canonical(appdir, ec);
  if (ec) root = std::filesystem::path(appdir).lexically_normal();
  // The variables may be inherited from another image that started this program. An executable
  // outside APPDIR therefore keeps its own path.
  if (!path_is_within(std::filesystem::path(exe), root)) return exe;
  return appimage;
}

Result<std::string> mcp_server_command() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Error{os_error_text(errno)};
    // readlink cuts a long path without an error, so a completely filled buffer may hold only part
    // of it. The loop then doubles the buffer, 4096 to 8192 and on, and reads again.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return sanitize_utf8(server_command_path(buffer, std::getenv("APPDIR"), std::getenv("APPIMAGE")));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vokt::mcp
