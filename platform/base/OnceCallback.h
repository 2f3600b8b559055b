// A callback that runs at most once: move-only, and spent by its first call.
//
// For a completion or reply that must be answered exactly once: a second call finds it
// spent and does nothing, so a path that answers twice cannot answer twice. shared()
// gives a copyable handle for the places that need to copy it (a std::function, a block
// captured by several paths); every copy shares the one callback, and a call after the
// first runs `onRepeat` (a log line, say) instead.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature>
class OnceCallback;

template <class... Args>
class OnceCallback<void(Args...)> {
 public:
  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceCallback> &&
                                              std::is_invocable_v<std::decay_t<F>&, Args...>>>
  OnceCallback(F f) {
    // An empty std::function stays an empty callback.
    if constexpr (std::is_constructible_v<bool, const std::decay_t<F>&>) {
      if (!static_cast<bool>(f)) return;
    }
    impl_ = std::make_unique<Impl<std::decay_t<F>>>(std::move(f));
  }
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  // Not yet called (and not empty).
  explicit operator bool() const { return impl_ != nullptr; }

  // Runs the callback and spends it; false when it was empty or already spent.
  bool operator()(Args... args) {
    auto impl = std::move(impl_);
    if (!impl) return false;
    impl->call(std::forward<Args>(args)...);
    return true;
  }

  // A copyable handle; the copies share this one callback. Thread-safe: of concurrent
  // calls exactly one runs it.
  static std::function<void(Args...)> shared(OnceCallback callback, std::function<void()> onRepeat = {}) {
    struct State {
      std::mutex mutex;
      OnceCallback callback;
      bool called = false;
    };
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    return [state, onRepeat = std::move(onRepeat)](Args... args) {
      OnceCallback callback;
      {
        std::lock_guard lock(state->mutex);
        if (state->called) {
          if (onRepeat) onRepeat();
          return;
        }
        state->called = true;
        callback = std::move(state->callback);
      }
      callback(std::forward<Args>(args)...);
    };
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(Args... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    void call(Args... args) override { f(std::forward<Args>(args)...); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace platform
