#pragma once
// Registry of the application's shared state objects, looked up by type.
//
// The set-up code registers each object once (AppState first, the worker
// hubs as their workers start); everything registered lives until the
// registry is destroyed. A lookup of a type that is not registered (yet)
// finds nothing; callers that can run before a hub exists skip their step.

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zq::app {

class StateRegistry {
 public:
  // Registers `object` under the type T. False (and nothing changes) when a
  // T is registered already.
  template <class T>
  bool put(std::shared_ptr<T> object) {
    std::unique_lock lock(mutex_);
    auto [it, added] = objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
    if (added) order_.push_back(it->first);
    return added;
  }

  // The registered T, or nullptr.
  template <class T>
  T* get() const {
    std::shared_lock lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  std::shared_ptr<T> shared() const {
    std::shared_lock lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Releases the objects, the last registered first; each stays findable
  // until its own turn, so a thread that an object stops in its destructor
  // can still reach what was registered before it.
  void clear() {
    for (;;) {
      std::shared_ptr<void> victim;
      {
        std::unique_lock lock(mutex_);
        if (order_.empty()) return;
        auto it = objects_.find(order_.back());
        victim = std::move(it->second);
        objects_.erase(it);
        order_.pop_back();
      }
      victim.reset();  // outside the lock: the destructor may look things up
    }
  }

  ~StateRegistry() { clear(); }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> order_;
};

}  // namespace zq::app
