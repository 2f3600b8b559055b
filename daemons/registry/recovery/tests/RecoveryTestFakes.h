// Services for the recovery tests: every call is recorded with its completion, which the
// test calls (or never calls) when it likes. Thread-safe, as the steps call from their
// own queues.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/recovery/ZRRecoveryManager.h"
#include "daemons/registry/recovery/ZRRecoveryServices.h"
#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"
#include "platform/base/Files.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind::testing {

using platform::Error;
using platform::Uuid;

inline const Uuid kPairingID = *Uuid::parse("6B0C1E7A-1111-4A3B-9C51-0D8E2F3A4B5C");
inline const Uuid kBluetoothID = *Uuid::parse("0F6E5D4C-2222-4B3A-8C29-7A6B5C4D3E2F");
inline const Uuid kOtherBluetoothID = *Uuid::parse("9A8B7C6D-3333-4E5F-A0B1-C2D3E4F5A6B7");

inline Error failure(const std::string& text) { return Error::withDescription("test.recovery", 7, text); }

// One call of a service: its name ("root.delete", "rvx.stop", ...) and its completion.
struct Call {
  std::string name;
  std::optional<Uuid> id;
  ZRRecoveryCompletion completion;
};

class CallLog {
 public:
  void record(std::string name, std::optional<Uuid> id, ZRRecoveryCompletion completion) {
    std::function<std::optional<Error>()> automatic;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({name, id, completion});
      names_.push_back(name);
      auto it = answers_.find(name);
      if (it != answers_.end()) automatic = it->second;
    }
    if (automatic && completion) completion(automatic());
  }
  // Calls of that name are answered at once with the error (none: success).
  void answer(const std::string& name, std::optional<Error> error = std::nullopt) {
    std::lock_guard lock(mutex_);
    answers_[name] = [error] { return error; };
  }
  // Completes the oldest pending call of that name; false when there is none.
  bool complete(const std::string& name, std::optional<Error> error = std::nullopt) {
    ZRRecoveryCompletion completion;
    {
      std::lock_guard lock(mutex_);
      for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->name == name && it->completion && !answers_.count(name)) {
          completion = std::move(it->completion);
          it->completion = nullptr;
          break;
        }
      }
    }
    if (!completion) return false;
    completion(error);
    return true;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  std::size_t count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& call : names_) n += call == name;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Call> calls_;
  std::vector<std::string> names_;
  std::map<std::string, std::function<std::optional<Error>()>> answers_;
};

class FakeRoot final : public ZRRecoveryRootHelper {
 public:
  explicit FakeRoot(CallLog& log) : log_(log) {}
  void enableVeskDaemons(bool enable, ZRRecoveryCompletion completion) override {
    log_.record(enable ? "root.enable" : "root.disable", std::nullopt, std::move(completion));
  }
  void deletePairedStore(const Uuid& id, ZRRecoveryCompletion completion) override {
    log_.record("root.delete", id, std::move(completion));
  }

 private:
  CallLog& log_;
};

class FakeLocalPairing final : public ZRRecoveryLocalPairing {
 public:
  explicit FakeLocalPairing(CallLog& log) : log_(log) {}
  void unpairStart(const Uuid& id, ZRRecoveryCompletion c) override { log_.record("rvx.unpairStart", id, std::move(c)); }
  void deletePairedDevice(const Uuid& id, ZRRecoveryCompletion c) override {
    log_.record("rvx.delete", id, std::move(c));
  }
  void stop(const Uuid& id, ZRRecoveryCompletion c) override { log_.record("rvx.stop", id, std::move(c)); }
  void unpair(const Uuid& id, ZRRecoveryCompletion c) override { log_.record("rvx.unpair", id, std::move(c)); }
  void allowOnlyCheckTraffic(const Uuid& id, ZRRecoveryCompletion c) override {
    log_.record("rvx.classifiers", id, std::move(c));
  }

 private:
  CallLog& log_;
};

class FakeBonds final : public ZRRecoveryBluetoothBonds {
 public:
  explicit FakeBonds(CallLog& log) : log_(log) {}
  void removeBond(const Uuid& id, ZRRecoveryCompletion c) override { log_.record("bt.unpair", id, std::move(c)); }

 private:
  CallLog& log_;
};

class FakeBackup final : public ZRRecoveryBackup {
 public:
  explicit FakeBackup(CallLog& log) : log_(log) {}
  void createBackupForPairingID(const Uuid& id, ZRRecoveryCompletion c) override { log_.record("backup", id, std::move(c)); }

 private:
  CallLog& log_;
};

class FakeHealth final : public ZRRecoveryHealthSync {
 public:
  explicit FakeHealth(CallLog& log) : log_(log) {}
  void forceSyncWithPairedDevice(ZRRecoveryCompletion c) override { log_.record("health", std::nullopt, std::move(c)); }

 private:
  CallLog& log_;
};

class FakePayment final : public ZRRecoveryPaymentAgent {
 public:
  explicit FakePayment(CallLog& log) : log_(log) {}
  ZRPaymentAgentAnswer handlePendingUnpairing(const std::optional<platform::Uuid>& pairingID,
                                              std::function<void()> completion) override {
    log_.record("payment", pairingID, [completion](const std::optional<Error>&) { completion(); });
    return ZRPaymentAgentAnswer::Asked;
  }

 private:
  CallLog& log_;
};

// The class-D link as the remote-unpair step sees it; the test plays the wrist device.
class FakeWillUnpairLink final : public ZRWillUnpairLink {
 public:
  struct Sent {
    platform::Data record;
    bool isResponse;
    std::optional<std::string> peerResponseID;
  };
  void open(Events events, std::shared_ptr<platform::dispatch::Queue> queue) override {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
    queue_ = std::move(queue);
    opened = true;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed = true;
  }
  bool hasAccount() const override { return account; }
  std::optional<std::optional<Uuid>> defaultPairedDevice() const override { return device; }
  platform::Result<std::string> sendWillUnpair(const registry::protocol::ZRPBDeviceWillUnpairRequest& request) override {
    return record(request.data(), false, std::nullopt);
  }
  platform::Result<std::string> answerWillUnpair(const std::string& requestID) override {
    return record(registry::protocol::ZRPBDeviceWillUnpairResponse{}.data(), true, requestID);
  }
  platform::Result<std::string> record(const platform::Data& record, bool isResponse,
                                       const std::optional<std::string>& peerResponseID) {
    std::lock_guard lock(mutex_);
    if (refuseSends) return failure("refused");
    sent.push_back({record, isResponse, peerResponseID});
    std::string id = "message-" + std::to_string(sent.size());
    if (autoRespond && !isResponse) queue_->async([this, id] { events_.willUnpairResponse(id); });
    return id;
  }
  // Delivers an event as the service would, on the step's queue.
  void post(std::function<void(Events&)> event) {
    std::lock_guard lock(mutex_);
    ASSERT_TRUE(queue_) << "the link was never opened";
    queue_->async([this, event] { event(events_); });
  }

  bool account = true;
  std::optional<std::optional<Uuid>> device = std::optional<Uuid>(kBluetoothID);
  bool refuseSends = false;
  bool autoRespond = false;  // the wrist device answers every request at once
  bool opened = false;
  bool closed = false;
  std::vector<Sent> sent;

 private:
  std::mutex mutex_;
  Events events_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

struct FakeServices {
  CallLog log;
  std::shared_ptr<FakeWillUnpairLink> link = std::make_shared<FakeWillUnpairLink>();
  std::atomic<int> alerts{0};

  ZRRecoveryServices services() {
    ZRRecoveryServices s;
    s.rootHelper = std::make_shared<FakeRoot>(log);
    s.localPairing = std::make_shared<FakeLocalPairing>(log);
    s.bluetooth = std::make_shared<FakeBonds>(log);
    s.backup = std::make_shared<FakeBackup>(log);
    s.healthSync = std::make_shared<FakeHealth>(log);
    s.paymentAgent = std::make_shared<FakePayment>(log);
    s.makeWillUnpairLink = [link = link] { return link; };
    s.alertPairedWatchDidNotReset = [this] { ++alerts; };
    return s;
  }
};

// A temporary state directory, removed afterwards.
class TempDirectory {
 public:
  TempDirectory() {
    path_ = std::filesystem::temp_directory_path() /
            ("recovery-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

inline std::vector<std::string> classNames(const ZRRecoveryManager& manager) {
  std::vector<std::string> names;
  for (const auto& step : manager.pendingSteps()) names.push_back(step->className());
  return names;
}

}  // namespace quellind::testing
