#pragma once
// A value behind a mutex that remembers when a holder left by an exception while holding it.
// From then on every locking still succeeds but reports the failure, so that later users can
// refuse to work on data that may be half changed.

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/core/result.h"

namespace vokt {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class Poisonable {
 public:
  template <typename... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
    }

    // The lock was already marked when it was taken.
    bool poisoned() const { return poisoned_at_lock_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          exceptions_at_lock_(std::uncaught_exceptions()),
          poisoned_at_lock_(owner.poisoned_.load()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
    bool poisoned_at_lock_;
  };

  // Blocks until the lock is free. Check `poisoned()` on the guard.
  Guard lock() { return Guard(*this); }

  bool is_poisoned() const { return poisoned_.load(); }

  // Runs `fn(value)` under the lock and answers its result; answers the poisoned-lock text
  // without calling `fn` when a previous holder failed. An exception from `fn` marks the lock
  // and goes on to the caller.
  template <typename F>
  auto with_lock(F&& fn) -> std::invoke_result_t<F, T&> {
    Guard guard = lock();
    if (guard.poisoned()) return Error{std::string(kPoisonedLockText)};
    return std::forward<F>(fn)(*guard);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace vokt
