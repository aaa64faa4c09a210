#pragma once
// Unbounded multi-producer channel with one receiver. The channel closes for the receiver when
// every Sender is gone (after the queued messages are taken); a send fails once the Receiver
// is gone. Senders are copyable; each copy counts. A receiver that waits with a time-out can
// also be woken without a message (its waker), so that a thread which sleeps long while nothing
// happens still answers a change of its state at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vokt::audio {

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool receiver_waiting = false;  // blocked in a receive with nothing queued
  std::uint64_t wakes = 0;        // raised by the receiver's waker
};
}  // namespace detail

enum class RecvStatus { Message, Timeout, Closed };

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the message is dropped). The receiver is woken once
  // `wake_at` messages are queued; a receiver that waits with a time-out takes fewer ones
  // later.
  bool send(T message, std::size_t wake_at = 1) const {
    if (!core_) return false;
    bool wake = true;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(message));
      wake = core_->queue.size() >= wake_at;
    }
    if (wake) core_->changed.notify_all();
    return true;
  }

  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      --core_->senders;
    }
    core_->changed.notify_all();
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    wakes_seen_ = other.wakes_seen_;
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a message arrives or the channel is closed (nullopt).
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    while (core_->queue.empty() && core_->senders > 0) wait_locked(lock, nullptr);
    return take_locked();
  }

  // Waits up to `timeout`, or until the waker is called (then Timeout, at once when it was
  // called since the last receive with a time-out returned).
  RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(core_->mutex);
    while (core_->queue.empty() && core_->senders > 0 && core_->wakes == wakes_seen_) {
      if (!wait_locked(lock, &deadline)) break;
    }
    wakes_seen_ = core_->wakes;
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return RecvStatus::Message;
    }
    return core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
  }

  // Does not wait (and does not count as waiting for wait_drained). Timeout means nothing is
  // queued right now.
  RecvStatus try_recv(T& out) {
    std::lock_guard lock(core_->mutex);
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return RecvStatus::Message;
    }
    return core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
  }

  // Ends the current or next wait of recv_for without a message. Holds the channel only weakly:
  // once the receiver is gone it does nothing.
  std::function<void()> waker() const {
    return [weak = std::weak_ptr<detail::ChannelCore<T>>(core_)] {
      auto core = weak.lock();
      if (!core) return;
      {
        std::lock_guard lock(core->mutex);
        ++core->wakes;
      }
      core->changed.notify_all();
    };
  }

  void close() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->queue.clear();
    }
    core_->changed.notify_all();
    core_.reset();
  }

 private:
  // Returns false on deadline.
  bool wait_locked(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline) {
    core_->receiver_waiting = true;
    core_->changed.notify_all();
    bool in_time = true;
    if (deadline == nullptr) {
      core_->changed.wait(lock);
    } else {
      in_time = core_->changed.wait_until(lock, *deadline) == std::cv_status::no_timeout;
    }
    core_->receiver_waiting = false;
    return in_time;
  }
  std::optional<T> take_locked() {
    if (core_->queue.empty()) return std::nullopt;
    T message = std::move(core_->queue.front());
    core_->queue.pop_front();
    return message;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
  std::uint64_t wakes_seen_ = 0;
};

template <typename T>
struct ChannelPair {
  Sender<T> sender;
  Receiver<T> receiver;
  std::shared_ptr<detail::ChannelCore<T>> core;  // lets a watcher see the queue drain
};

template <typename T>
ChannelPair<T> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return ChannelPair<T>{Sender<T>(core), Receiver<T>(core), core};
}

}  // namespace vokt::audio
