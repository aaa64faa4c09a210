// "fs": writing the files the user picked in the save dialog. A whole-file write replaces the
// file in one step; an opened file takes the target's place when it is closed.

#include <glib.h>

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/shell/plugins.h"
#include "platform/shell/plugins/atomic_file.h"
#include "platform/shell/plugins/plugin_args.h"
#include "platform/shell/plugins/write_grants.h"

namespace vokt::shell::plugins {

namespace {

Result<std::vector<std::uint8_t>> bytes_arg(const PluginArgs& args) {
  const auto& data = args.value("data");
  if (data.is_string()) {
    gsize length = 0;
    const std::string& text = data.get_ref<const std::string&>();
    // g_base64_decode accepts any text; check the alphabet first so that junk is refused.
    if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string::npos ||
        text.size() % 4 != 0)
      return Error{args.error("data", "expected Base64 text")};
    guchar* raw = g_base64_decode(text.c_str(), &length);
    std::vector<std::uint8_t> bytes(raw, raw + length);
    g_free(raw);
    return bytes;
  }
  if (data.is_array()) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size());
    for (const auto& item : data) {
      if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
        return Error{args.error("data", "expected bytes")};
      bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return bytes;
  }
  return Error{args.error("data", "expected Base64 text or a list of bytes")};
}

// One opened file; its writes run on the task pool, one at a time.
struct OpenFile {
  explicit OpenFile(AtomicFile f) : file(std::move(f)) {}
  std::mutex mutex;
  AtomicFile file;
};

// Files opened by the page, by resource id.
struct OpenFiles {
  std::mutex mutex;
  std::map<std::int64_t, std::shared_ptr<OpenFile>> files;
  std::int64_t next_id = 1;
};

// The file's bytes come beside the arguments (the page's bridge sends a Uint8Array so, unread as
// text on the way) or, from an older page, as the argument "data".
CommandReply write_whole(const PluginArgs& args, std::uint64_t page, std::vector<std::uint8_t> body) {
  auto path = args.text("path");
  if (!path) return CommandReply::error(path.error());
  auto target = WriteGrants::shared().check(path.value(), page);
  if (!target) return CommandReply::error(target.error());
  auto bytes = args.value("data").is_null() ? Result<std::vector<std::uint8_t>>(std::move(body)) : bytes_arg(args);
  if (!bytes) return CommandReply::error(bytes.error());
  auto written = replace_file(target.value(), bytes.value());
  return written ? CommandReply::null() : CommandReply::error(written.error());
}

CommandReply open_file(OpenFiles& open, const PluginArgs& args, std::uint64_t page) {
  auto path = args.text("path");
  if (!path) return CommandReply::error(path.error());
  auto target = WriteGrants::shared().check(path.value(), page);
  if (!target) return CommandReply::error(target.error());
  const auto& options = args.value("options");
  auto flag = [&options](const char* key) {
    return options.is_object() && options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
  };
  if (flag("read") || flag("append") || !flag("write"))
    return CommandReply::error("Filen kan bara öppnas för att skrivas om från början");
  auto file = AtomicFile::begin(target.value());
  if (!file) return CommandReply::error(file.error());
  std::lock_guard lock(open.mutex);
  const std::int64_t id = open.next_id++;
  open.files.emplace(id, std::make_shared<OpenFile>(std::move(file.value())));
  return CommandReply::value(std::to_string(id));
}

std::shared_ptr<OpenFile> find(OpenFiles& open, std::int64_t id, bool remove) {
  std::lock_guard lock(open.mutex);
  auto it = open.files.find(id);
  if (it == open.files.end()) return nullptr;
  auto file = it->second;
  if (remove) open.files.erase(it);
  return file;
}

// The page's file handles, shared by "fs" (open, write) and "resources" (close).
OpenFiles& open_files() {
  static OpenFiles files;
  return files;
}

bool write_or_close(Shell& shell, const std::shared_ptr<PluginArgs>& args, bool closing, ReplyFn& reply) {
  auto rid = args->integer("rid");
  if (!rid) return reply(CommandReply::error(rid.error())), true;
  auto file = find(open_files(), rid.value(), closing);
  if (!file) {
    // Another kind of resource: for a later "resources" plug-in to close.
    if (closing) return false;
    return reply(CommandReply::error(fmt::format("Ingen öppen fil har nummer {}", rid.value()))), true;
  }
  shell.spawn_blocking([args, reply, file, closing] {
    std::lock_guard lock(file->mutex);
    if (closing) {
      auto done = file->file.commit();
      return reply(done ? CommandReply::null() : CommandReply::error(done.error()));
    }
    auto bytes = bytes_arg(*args);
    if (!bytes) return reply(CommandReply::error(bytes.error()));
    auto done = file->file.write(bytes.value());
    reply(done ? CommandReply::value(std::to_string(bytes.value().size())) : CommandReply::error(done.error()));
  });
  return true;
}

}  // namespace

Plugin fs() {
  Plugin plugin{"fs", {}, {}, {}};
  plugin.commands = [](Shell& shell, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    auto args = std::make_shared<PluginArgs>("fs", command, args_json);
    if (command == "write_file") {
      shell.spawn_blocking([args, reply, page = shell.page_generation(), body = shell.take_call_body()]() mutable {
        reply(write_whole(*args, page, std::move(body)));
      });
    } else if (command == "open") {
      reply(open_file(open_files(), *args, shell.page_generation()));
    } else if (command == "write") {
      return write_or_close(shell, args, false, reply);
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

Plugin fs_resources() {
  Plugin plugin{"resources", {}, {}, {}};
  plugin.commands = [](Shell& shell, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    if (command != "close") return false;
    return write_or_close(shell, std::make_shared<PluginArgs>("resources", command, args_json), true, reply);
  };
  return plugin;
}

}  // namespace vokt::shell::plugins
