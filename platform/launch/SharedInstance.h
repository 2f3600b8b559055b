// The one object of a kind that a daemon's main made, for the class accessors by which the
// rest of the process reaches it (Scheduler::shared(), ...).
//
//   std::shared_ptr<Scheduler> Scheduler::shared() { return slot().get(); }
//   void Scheduler::setShared(const std::shared_ptr<Scheduler>& made) { slot().set(made); }
//
// The daemon's start sets it once, with what it built from its Environment. The slot keeps
// no ownership: the object lives as long as main holds it, so an in-process test that
// makes a daemon and drops it leaves nothing behind for the next one. Asking before the
// start set it (or after main let the object go) is a programming error: it is logged and
// answered with nothing. Setting it while the first object lives is one too: it is logged
// and the first object stays.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace platform::launch {

namespace detail {
void reportSharedInstanceMissing(const std::string& name);
void reportSharedInstanceSetTwice(const std::string& name);
}  // namespace detail

template <class T>
class SharedInstance {
 public:
  explicit SharedInstance(std::string name) : name_(std::move(name)) {}
  SharedInstance(const SharedInstance&) = delete;
  SharedInstance& operator=(const SharedInstance&) = delete;

  void set(const std::shared_ptr<T>& made) {
    {
      std::lock_guard lock(mutex_);
      if (made_.expired()) {
        made_ = made;
        return;
      }
    }
    detail::reportSharedInstanceSetTwice(name_);
  }

  std::shared_ptr<T> get() const {
    std::shared_ptr<T> made;
    {
      std::lock_guard lock(mutex_);
      made = made_.lock();
    }
    if (!made) detail::reportSharedInstanceMissing(name_);
    return made;
  }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::weak_ptr<T> made_;
};

}  // namespace platform::launch
