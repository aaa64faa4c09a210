// When a page's call gets its answer: in its message's signal, or later by ticket.

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/bridge_answers.h"

namespace vokt::shell {
namespace {

// Keeps late answers as ticket and text pairs in the order they arrive. The callback from fn()
// captures this, so a Late must outlive every call made with it.
struct Late {
  std::vector<std::pair<std::uint64_t, std::string>> seen;
  BridgeCall::Late fn() {
    return [this](std::uint64_t ticket, std::string text) { seen.emplace_back(ticket, std::move(text)); };
  }
};

TEST(BridgeCall, AnAnswerWithinTheSignalIsItsReplyAndTakesNoTicket) {
  // The first letter of a reply gives its kind: v for a value, e for an error, b for bytes in
  // base64. The bytes 0, 1, 255 split into the six-bit groups 0, 0, 7 and 63, which spell AAH/. A
  // value with empty text comes out as null.
  const struct {
    const char* name;
    CommandReply answer;
    std::string text;
  } cases[] = {
      {"value", CommandReply::value("{\"a\":1}"), "v{\"a\":1}"},
      {"empty value", CommandReply::value(""), "vnull"},
      {"error", CommandReply::error("Något gick fel"), "eNågot gick fel"},
      {"bytes", CommandReply::binary({0, 1, 255}), "bAAH/"},
  };
  for (const auto& c : cases) {
    LateAnswers tickets;
    Late late;
    auto call = BridgeCall::make("greet", late.fn());
    call->reply()(c.answer);
    EXPECT_EQ(call->end_of_signal(tickets), c.text) << c.name;
    EXPECT_TRUE(late.seen.empty()) << c.name;
    // Tickets count from 1, so drawing 1 here proves that end_of_signal used none. That needs a
    // fresh LateAnswers for each case.
    EXPECT_EQ(tickets.issue(), 1u) << c.name << ": a ticket was used";
  }
}

TEST(BridgeCall, AnAnswerAfterTheSignalGoesLateUnderTheTicketTheReplyNamed) {
  LateAnswers tickets;
  Late late;
  auto call = BridgeCall::make("upload", late.fn());
  ReplyFn reply = call->reply();
  EXPECT_EQ(call->end_of_signal(tickets), "p1");
  // The join orders the late answer before the second one and before the checks, so the unlocked
  // vector in Late is never touched by two threads at once.
  std::thread([reply] { reply(CommandReply::value("42")); }).join();
  reply(CommandReply::value("43"));  // a second answer is no answer
  ASSERT_EQ(late.seen.size(), 1u);
  EXPECT_EQ(late.seen[0], std::make_pair(std::uint64_t{1}, std::string("v42")));
}

TEST(BridgeCall, ACallDroppedUnansweredIsAnsweredWithAnErrorInOrAfterTheSignal) {
  LateAnswers tickets;
  Late late;
  auto dropped_at_once = BridgeCall::make("drop", late.fn());
  { ReplyFn gone = dropped_at_once->reply(); }
  EXPECT_EQ(dropped_at_once->end_of_signal(tickets), "eKommandot drop fick inget svar");

  auto dropped_later = BridgeCall::make("drop_later", late.fn());
  // The optional lets the test drop its ReplyFn at a chosen moment, after the signal has ended
  // with p1.
  std::optional<ReplyFn> held = dropped_later->reply();
  EXPECT_EQ(dropped_later->end_of_signal(tickets), "p1");
  EXPECT_TRUE(late.seen.empty());
  held.reset();
  ASSERT_EQ(late.seen.size(), 1u);
  EXPECT_EQ(late.seen[0].second, "eKommandot drop_later fick inget svar");
}

TEST(LateAnswers, AnAnswerIsFetchedOnceAndALeftPageTakesItsTicketsAlong) {
  LateAnswers answers;
  const auto first = answers.issue();
  const auto second = answers.issue();
  EXPECT_TRUE(answers.hold(first, "v1"));
  EXPECT_EQ(answers.take(first), "v1");
  EXPECT_EQ(answers.take(first), std::nullopt);
  EXPECT_TRUE(answers.hold(second, "v2"));

  answers.new_page();
  EXPECT_EQ(answers.take(second), std::nullopt);
  // The ticket was issued to the page that is gone, so its answer is turned away rather than
  // stored.
  EXPECT_FALSE(answers.hold(second, "v2 again"));
  const auto third = answers.issue();
  // Numbering runs on across pages. Starting again at 1 would let an old call's answer land under
  // a new page's ticket.
  EXPECT_GT(third, second);
  EXPECT_TRUE(answers.hold(third, "v3"));
  EXPECT_EQ(answers.take(third), "v3");
}

}  // namespace
}  // namespace vokt::shell
