/*
 * Carries the answer to a page's command back as one text. An answer that comes while the signal
 * is still running is returned by end_of_signal; a later one goes to late_ with a ticket, and
 * LateAnswers can hold such a text until it is taken. A call settles once, and further answers are
 * ignored.
 */
#include "platform/shell/bridge_answers.h"

#include <glib.h>

#include <fmt/format.h>

namespace vokt::shell {

// The first letter tells the kind: v a value, e an error, b bytes in base64. end_of_signal adds p
// for an answer still pending.
std::string reply_text(const CommandReply& answer) {
  switch (answer.kind) {
    case CommandReply::Kind::Value: return "v" + (answer.text.empty() ? std::string("null") : answer.text);
    case CommandReply::Kind::Error: return "e" + answer.text;
    case CommandReply::Kind::Bytes: {
      gchar* b64 = g_base64_encode(answer.bytes.data(), answer.bytes.size());
      std::string text = std::string("b") + b64;
      g_free(b64);
      return text;
    }
  }
  return "enull";
}

std::uint64_t LateAnswers::issue() {
  std::lock_guard lock(mutex_);
  return ++last_;
}

bool LateAnswers::hold(std::uint64_t ticket, std::string text) {
  std::lock_guard lock(mutex_);
  if (ticket < first_of_page_) return false;
  held_[ticket] = std::move(text);
  return true;
}

std::optional<std::string> LateAnswers::take(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(ticket);
  if (found == held_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  held_.erase(found);
  return text;
}

void LateAnswers::new_page() {
  std::lock_guard lock(mutex_);
  held_.clear();
  // With last_ at 7 this becomes 8, so a late hold(7) from the old page returns false and its text
  // is dropped.
  first_of_page_ = last_ + 1;
}

std::shared_ptr<BridgeCall> BridgeCall::make(std::string command, Late late) {
  return std::shared_ptr<BridgeCall>(new BridgeCall(std::move(command), std::move(late)));
}

namespace {

// Shared by every copy of a call's ReplyFn: when the last copy goes unanswered, the page must
// not wait for ever.
class Unanswered {
 public:
  explicit Unanswered(std::function<void()> answer) : answer_(std::move(answer)) {}
  Unanswered(const Unanswered&) = delete;
  Unanswered& operator=(const Unanswered&) = delete;
  ~Unanswered() { answer_(); }

 private:
  std::function<void()> answer_;
};

}  // namespace

ReplyFn BridgeCall::reply() {
  auto self = shared_from_this();
  // After a real answer this still runs when the last copy goes, and settle then ignores it.
  auto unanswered = std::make_shared<Unanswered>(
      [self] { self->settle(CommandReply::error(fmt::format("Kommandot {} fick inget svar", self->command_))); });
  return [self, unanswered](CommandReply answer) { self->settle(std::move(answer)); };
}

void BridgeCall::settle(CommandReply answer) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    if (in_signal_) {
      now_ = reply_text(answer);
      return;
    }
    ticket = ticket_;
  }
  // Called with mutex_ released, so the callback cannot deadlock on it.
  late_(ticket, reply_text(answer));
}

std::string BridgeCall::end_of_signal(LateAnswers& tickets) {
  std::lock_guard lock(mutex_);
  in_signal_ = false;
  if (now_) return std::move(*now_);
  // Set under the same lock that clears in_signal_, so a settle that sees the signal over also
  // sees its ticket.
  ticket_ = tickets.issue();
  return fmt::format("p{}", ticket_);
}

}  // namespace vokt::shell
