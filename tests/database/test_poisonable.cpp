// The database mutex's failed-holder mark.

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "database/poisonable.h"

namespace vokt {
namespace {

TEST(Poisonable, OnlyAnExceptionLeavingTheLockMarksIt) {
  Poisonable<int> value(1);
  // Errors answered normally and exceptions caught inside leave it clean.
  Result<int> failed = value.with_lock([](int&) -> Result<int> { return Error{"nope"}; });
  EXPECT_EQ(failed.error(), "nope");
  Result<int> caught = value.with_lock([](int& v) -> Result<int> {
    try {
      throw std::runtime_error("inside");
    } catch (const std::exception&) {
    }
    return ++v;
  });
  EXPECT_EQ(caught.value(), 2);
  EXPECT_FALSE(value.is_poisoned());

  // An exception that was already in flight when the lock was taken does not count either.
  try {
    struct LocksWhileUnwinding {
      Poisonable<int>* v;
      ~LocksWhileUnwinding() { auto guard = v->lock(); }
    } locker{&value};
    throw std::runtime_error("outer");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(value.is_poisoned());

  std::thread holder([&] {
    try {
      (void)value.with_lock([](int& v) -> Status {
        v = 99;
        throw std::runtime_error("half done");
      });
    } catch (const std::exception&) {
    }
  });
  holder.join();
  EXPECT_TRUE(value.is_poisoned());
  bool called = false;
  Result<int> after = value.with_lock([&](int& v) -> Result<int> {
    called = true;
    return v;
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  // The lock itself still works and tells the holder.
  auto guard = value.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 99);
}

}  // namespace
}  // namespace vokt
