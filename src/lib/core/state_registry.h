#pragma once
// The shared states the application hands to its commands, one instance per type,
// found by type for the life of the process.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vokt {

class StateRegistry {
 public:
  // Registers the one instance of T; a second registration of the same type is ignored.
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_.try_emplace(std::type_index(typeid(T)), std::move(state));
  }

  // The instance of T, or null when none was registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vokt
