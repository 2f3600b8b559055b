// The phone's side of a companion sync service for the fuzz targets and their seed
// writer: a service on a transport that keeps what it sends and hands over what it is
// given, with a delegate that takes every session, applies every change and has three
// records to send.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYService.h"

namespace sync_harness {

using namespace platform;
using namespace platform::companionsync;

// What the peer's messages call the phone's current sending session: its identifier is
// made afresh every run, so the recorded messages carry this in its place.
inline constexpr const char* kCurrentSession = "$sid";

class Transport final : public SYTransport {
 public:
  void setReceiver(Receiver receiver) override {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
  }
  Status start() override { return platform::ok(); }
  void send(const Dictionary& message, double) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(message);
  }
  void deliver(const Dictionary& message) {
    Receiver receiver;
    {
      std::lock_guard lock(mutex_);
      receiver = receiver_;
    }
    if (receiver) receiver(message);
  }
  std::vector<Dictionary> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  Receiver receiver_;
  std::vector<Dictionary> sent_;
};

class Store final : public SYServiceDelegate, public SYSessionDelegate, public std::enable_shared_from_this<Store> {
 public:
  bool canRestart = true;
  std::size_t cursor = 0;
  std::set<const SYSession*> ended;

  bool serviceStartSession(const std::shared_ptr<SYService>&, const std::shared_ptr<SYSession>& session,
                           std::optional<Error>*) override {
    session->setDelegate(weak_from_this());
    session->setSerializer(std::make_shared<SYSimpleChangeSerializer>());
    session->setCanRestart(canRestart);
    session->setCanRollback(true);
    session->setPerMessageTimeout(30);
    session->setFullSessionTimeout(60);
    if (session->isSending()) {
      cursor = 0;
      session->setSessionMetadata(Dictionary{{SYSessionMetadataEncodingKey, Array{Value("plain")}}});
    } else {
      session->setSessionMetadata(Dictionary{{SYSessionMetadataEncodingKey, "plain"}});
    }
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<SYService>&, const std::shared_ptr<SYSession>& session,
                           const std::optional<Error>&) override {
    // Every session ends exactly once.
    if (!ended.insert(session.get()).second) std::abort();
  }
  void serviceIncomingData(const std::shared_ptr<SYService>&, const Data&,
                           std::function<void(bool, const std::optional<Error>&)> completion) override {
    completion(true, std::nullopt);
  }
  SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<SYSession>&, const EnqueueBlock& enqueue,
                                                  std::optional<Error>*) override {
    static const char* const kRecords[] = {"record-0", "record-1", "record-2"};
    while (cursor < 3) {
      auto change = std::make_shared<SYSimpleChange>(kRecords[cursor], "1", SYChangeType::Update, Data{'v', 1});
      if (!enqueue(change)) return SYChangeEnqueueResult::More;
      ++cursor;
    }
    return SYChangeEnqueueResult::AllEnqueued;
  }
};

// A serial queue's work, and the work that work queued, done.
inline void drain(const std::shared_ptr<dispatch::Queue>& queue) {
  for (int i = 0; i < 4; ++i) queue->sync([] {});
}

// The identifier of the last session the phone offered, from what it sent.
inline std::string lastOfferedSession(const Transport& transport) {
  std::string sid;
  for (const auto& message : transport.sent()) {
    if (message.get("t").stringValue() == "start") sid = message.get("sid").stringValue();
  }
  return sid;
}

}  // namespace sync_harness
