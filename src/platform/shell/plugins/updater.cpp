// "updater": check and download_and_install, with the download's progress sent to the page as
// events on the channel the page names ("Started", "Progress", "Finished").

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/logging/file_logging.h"
#include "lib/logging/log_line.h"
#include "platform/shell/plugins.h"
#include "platform/shell/plugins/plugin_args.h"
#include "platform/shell/plugins/running_program.h"
#include "platform/shell/plugins/update_flow.h"

namespace vokt::shell::plugins {

namespace {

constexpr std::string_view kChannelPrefix = "updater-progress-";
// Progress is summed up to this many bytes per message, so that a large download does not
// flood the page with one message per network read.
constexpr std::size_t kProgressStep = 256 * 1024;

// Only channels of the updater's own: the page must not make the updater speak under the
// name of another event.
bool is_progress_channel(const std::string& channel) {
  // The name must start with the prefix, hold at most 96 characters and use only letters, digits
  // and dashes, as in "updater-progress-1".
  if (!channel.starts_with(kChannelPrefix) || channel.size() > 96) return false;
  for (char c : channel) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Date and notes are left out when empty, so the page sees a missing key and not an empty text.
nlohmann::json describe(const UpdateRelease& release, const std::string& current_version) {
  nlohmann::json answer{{"version", release.version}, {"currentVersion", current_version}};
  if (!release.date.empty()) answer["date"] = release.date;
  if (!release.notes.empty()) answer["body"] = release.notes;
  return answer;
}

// The state of one install's progress messages, shared by its three callbacks. An empty channel
// means that the page asked for no progress, and send then does nothing. The count has no lock, so
// the callbacks must not run at the same time; app is not owned and must outlive the install.
struct ProgressSender {
  AppHandle* app;
  std::string channel;
  std::size_t pending = 0;

  void send(nlohmann::json message) {
    if (!channel.empty()) app->emit(channel, message.dump());
  }
  // Sends nothing when no bytes wait, so the page gets no message with a zero chunk length.
  void flush() {
    if (pending == 0) return;
    send({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
    pending = 0;
  }
};

// For calls turned down before the flow is asked, which is why the log line is written here.
void refuse(ReplyFn& reply, const std::string& error) {
  log_line(fmt::format("ERROR: UPDATER: uppdateringen kunde inte installeras: {}", error), LogStream::Stderr);
  reply(CommandReply::error(error));
}

// Checks the arguments on the calling thread, where a bad one is answered at once, and leaves the
// download and the replacement to a pool thread, so that the main loop is not held up.
void install(Shell& shell, const std::shared_ptr<UpdateFlow>& flow, const PluginArgs& args, ReplyFn& reply) {
  auto version = args.text("version");
  auto channel = args.optional_text("channel");
  if (!version) return refuse(reply, version.error());
  if (!channel) return refuse(reply, channel.error());
  if (channel.value() && !is_progress_channel(*channel.value()))
    return refuse(reply, args.error("channel", "expected an updater progress channel"));
  auto sender = std::make_shared<ProgressSender>(ProgressSender{&shell, channel.value().value_or(""), 0});
  // The task outlives this call, so it holds its own copy of reply and shares ownership of the
  // flow and the sender.
  shell.spawn_blocking([flow, sender, reply, version = version.value()] {
    UpdateProgress progress;
    progress.started = [sender](std::optional<std::uint64_t> length) {
      nlohmann::json data = nlohmann::json::object();
      // Without a known length the key is left out, and data is still sent as an empty object.
      if (length) data["contentLength"] = *length;
      sender->send({{"event", "Started"}, {"data", data}});
    };
    progress.progress = [sender](std::size_t length) {
      sender->pending += length;
      // The whole sum goes out, not just one step of it: with reads of 100 KiB the third brings it
      // to 307200 bytes, past the step of 262144, and one message carries all 307200.
      if (sender->pending >= kProgressStep) sender->flush();
    };
    progress.finished = [sender] {
      // The rest below one step must go before "Finished", so that the chunk lengths add up to the
      // whole download.
      sender->flush();
      sender->send({{"event", "Finished"}});
    };
    const Status installed = flow->download_and_install(version, progress);
    // The outcome is in this reply and not in "Finished", which comes before the program is
    // replaced; the install can still fail after it.
    reply(installed ? CommandReply::null() : CommandReply::error(installed.error()));
  });
}

// An empty name gives an empty hook, so the install runs through. Otherwise the process stops
// itself when the named step is reached and stays there until it gets SIGCONT.
release::StepHook stop_at(std::string step) {
  if (step.empty()) return {};
  return [step = std::move(step)](std::string_view reached) {
    if (reached != step) return;
    log_line(fmt::format("UPDATER: installationen stannar vid steget \"{}\"", reached));
    // In the log before the process stops, its log thread with it.
    std::fflush(stdout);
    (void)wait_for_log_drain(std::chrono::seconds(5));
    ::raise(SIGSTOP);
  };
}

}  // namespace

Plugin updater(UpdaterSettings settings) {
  std::filesystem::path program = settings.program.empty() ? running_program().file : settings.program;
  // Both commands share this one flow, since download_and_install takes the release that the last
  // check remembered.
  auto flow = std::make_shared<UpdateFlow>(std::move(settings.endpoint), std::move(settings.pubkey), std::move(program),
                                           stop_at(std::move(settings.stop_at_step)));
  Plugin plugin{"updater", {}, {}, {}};
  plugin.commands = [flow](Shell& shell, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    if (command == "check") {
      std::string current = shell.context().version;
      shell.spawn_blocking([flow, reply, current] {
        auto found = flow->check(current);
        if (!found) return reply(CommandReply::error(found.error()));
        reply(found.value() ? CommandReply::value(describe(*found.value(), current).dump()) : CommandReply::null());
      });
    } else if (command == "download_and_install") {
      install(shell, flow, PluginArgs("updater", command, args_json), reply);
    } else {
      // False tells the dispatcher that the command is not served here, so it can look further;
      // true means that the reply has been or will be made.
      return false;
    }
    return true;
  };
  return plugin;
}

}  // namespace vokt::shell::plugins
