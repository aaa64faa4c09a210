#pragma once
// Bodies of the window's commands mcp_write_session, mcp_clear_session and mcp_server_command.
// Each takes the windowed side's data folder as the shell reports it (AppHandle::app_data_dir).

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::mcp {

// The folder that holds the session file as the window sees it: the shell's data folder, which
// must equal the server's folder unless VOKT_DATA_DIR is set.
Result<std::filesystem::path> session_data_dir(const Result<std::filesystem::path>& app_data_dir);

// Checks the JSON text of a Session and stores the program's own serialisation of it, mode 0600,
// through "mcp-session.json.tmp" and a rename, inside a data folder of mode 0700.
Status mcp_write_session(const Result<std::filesystem::path>& app_data_dir, std::string_view session_json);

// Removes "mcp-session.json"; a missing file is fine.
Status mcp_clear_session(const Result<std::filesystem::path>& app_data_dir);

// The path an assistant can start the program by, also after this process has ended: the image
// file ($APPIMAGE) when the executable runs from a self-contained image mounted at $APPDIR, else
// the executable without the " (deleted)" the system adds once the file was replaced.
std::string server_command_path(std::string_view executable, const char* appdir, const char* appimage);

// server_command_path of the running executable and this process's APPDIR and APPIMAGE.
Result<std::string> mcp_server_command();

}  // namespace vokt::mcp
