// Test doubles of the root-helper client's surroundings: an in-process stand-in for the
// helper's service, preferences in memory, counted transactions and a log waiter.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/roothelper/ZRRootCommander.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/log/Log.h"

namespace quellind::testing {

// Waits for a condition another thread makes true; gives up (failing the test) after 30 s.
class Condition {
 public:
  void update(const std::function<void()>& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  bool waitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    bool ok = changed_.wait_for(lock, std::chrono::seconds(30), done);
    if (!ok) ADD_FAILURE() << "gave up waiting";
    return ok;
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Holds every answer given to it.
template <typename T>
class Answers {
 public:
  void add(T value) {
    condition_.update([&] { values_.push_back(std::move(value)); });
  }
  // The first answer, once there is one.
  T first() {
    condition_.waitUntil([&] { return !values_.empty(); });
    std::lock_guard lock(condition_.mutex());
    return values_.empty() ? T{} : values_.front();
  }
  std::size_t count() {
    std::lock_guard lock(condition_.mutex());
    return values_.size();
  }

 private:
  Condition condition_;
  std::vector<T> values_;
};

class MemoryPreferences : public ZRRootCommanderPreferences {
 public:
  platform::Value objectForKey(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? platform::Value() : it->second;
  }
  void setObjectForKey(platform::Value value, const std::string& key) override {
    std::lock_guard lock(mutex_);
    if (value.isNull()) {
      values_.erase(key);
    } else {
      values_[key] = std::move(value);
    }
  }
  void synchronize() override {
    std::lock_guard lock(mutex_);
    ++synchronizations_;
  }
  int synchronizations() {
    std::lock_guard lock(mutex_);
    return synchronizations_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, platform::Value> values_;
  int synchronizations_ = 0;
};

// Transactions that count themselves, by name.
class TransactionCounter {
 public:
  std::function<std::shared_ptr<void>(const std::string&)> factory() {
    return [this](const std::string& name) {
      condition_.update([&] {
        ++live_[name];
        taken_.push_back(name);
      });
      return std::shared_ptr<void>(new int(0), [this, name](void* p) {
        delete static_cast<int*>(p);
        condition_.update([&] { --live_[name]; });
      });
    };
  }
  int live(const std::string& name) {
    std::lock_guard lock(condition_.mutex());
    return live_[name];
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(condition_.mutex());
    return taken_;
  }
  bool waitUntilNoneLive() {
    return condition_.waitUntil([&] {
      for (auto& [name, count] : live_) {
        if (count != 0) return false;
      }
      return true;
    });
  }

 private:
  Condition condition_;
  std::map<std::string, int> live_;
  std::vector<std::string> taken_;
};

// Counts log messages that hold a text, and waits for them.
class LogWaiter : public platform::log::Sink {
 public:
  static std::shared_ptr<LogWaiter> install() {
    auto waiter = std::make_shared<LogWaiter>();
    platform::log::addSink(waiter);
    return waiter;
  }
  void write(const platform::log::Entry& entry, std::string_view) override {
    condition_.update([&] { messages_.emplace_back(entry.message); });
  }
  std::size_t count(const std::string& text) {
    std::lock_guard lock(condition_.mutex());
    return countLocked(text);
  }
  bool waitForCount(const std::string& text, std::size_t n) {
    return condition_.waitUntil([&] { return countLocked(text) >= n; });
  }

 private:
  std::size_t countLocked(const std::string& text) {
    std::size_t n = 0;
    for (const auto& m : messages_) n += m.find(text) != std::string::npos;
    return n;
  }
  Condition condition_;
  std::vector<std::string> messages_;
};

// The helper's service in this process: records every request and answers it as told.
class FakeRootHelper : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<FakeRootHelper> {
 public:
  using Handler = std::function<void(const platform::Array& arguments, const platform::ipc::Answer& reply,
                                     const std::shared_ptr<platform::ipc::Connection>& connection)>;
  struct Call {
    std::string method;
    platform::Array arguments;
  };

  static std::shared_ptr<FakeRootHelper> start(const std::string& serviceName);
  ~FakeRootHelper() override;

  // Replaces the default answer (no error; empty data for the backup hash).
  void on(const std::string& method, Handler handler);
  std::vector<Call> calls();
  std::vector<std::string> methods();
  int connections();
  // Replies held by handlers that do not answer at once.
  void keep(platform::ipc::Answer reply);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  // Records the request and answers it with its method's handler, else the default.
  void handle(const std::string& method, const platform::Array& arguments, const platform::ipc::Answer& reply,
              const std::shared_ptr<platform::ipc::Connection>& connection);

 private:

  std::shared_ptr<platform::ipc::Listener> listener_;
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
  std::vector<platform::ipc::Answer> kept_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

}  // namespace quellind::testing
