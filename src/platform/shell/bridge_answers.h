#pragma once
// When the page's calls get their answers. WebKit hands every script message over in a
// JavaScript context of its own and reads a reply value in the context it uses at the moment of
// the reply; after some ten seconds without messages it drops that context and makes another.
// A value made in a dropped context and read in the new one corrupts the memory of both (the
// program crashed some seconds after a long upload had answered). So a reply is only ever made
// while the message's own signal runs: a call answered by then gets its answer; any other is
// told "p<ticket>", its answer waits in LateAnswers once it comes, the relay is told that the
// ticket is ready and fetches the answer with a message of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/core/command_bridge.h"

namespace vokt::shell {

// The text a reply carries to the relay: "v" JSON, "e" error text, "b" Base64 bytes.
std::string reply_text(const CommandReply& answer);

// Answers that came after their call's signal, by ticket, until the relay fetches them. The
// tickets of a page that was left are dropped, with whatever answer comes for them later.
class LateAnswers {
 public:
  std::uint64_t issue();
  // Held for fetching; false (and dropped) for a ticket of an earlier page.
  bool hold(std::uint64_t ticket, std::string text);
  std::optional<std::string> take(std::uint64_t ticket);
  // A new page starts: earlier tickets are void.
  void new_page();

 private:
  std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::uint64_t first_of_page_ = 1;
  std::map<std::uint64_t, std::string> held_;
};

// One call of the page. `reply()` is what the command gets (answered once, from any thread;
// a call whose every copy is dropped unanswered is answered with an error). `end_of_signal()`
// is called once the command was handed over, still in the signal: the reply text to send now,
// which is the answer or "p<ticket>" (a ticket from `tickets`). An answer after that goes to
// `late` with the ticket, from the thread that answered.
class BridgeCall : public std::enable_shared_from_this<BridgeCall> {
 public:
  using Late = std::function<void(std::uint64_t ticket, std::string text)>;
  static std::shared_ptr<BridgeCall> make(std::string command, Late late);

  ReplyFn reply();
  std::string end_of_signal(LateAnswers& tickets);

 private:
  BridgeCall(std::string command, Late late) : command_(std::move(command)), late_(std::move(late)) {}
  void settle(CommandReply answer);

  std::string command_;
  Late late_;
  std::mutex mutex_;
  bool in_signal_ = true;
  bool answered_ = false;
  std::optional<std::string> now_;
  std::uint64_t ticket_ = 0;
};

}  // namespace vokt::shell
