// Publishes to every process whether the registry's messaging link to the active wrist
// device is connected and how often it has dropped, as the 64-bit state value of
// "com.orvek.veskregistry.dropoutcounter" (bit 63 set while disconnected, bits 0 to 62
// the dropout count), posting the name on every change.
//
// Contract:
// - At creation the last published value is read back, so a restarted daemon goes on
//   counting from it; a value never written reads as connected with no dropouts.
// - A dropout is a change to disconnected of a link this publisher saw connected. A
//   connected flag read back from an earlier process is no live link, so the first
//   disconnected report after a start does not count. The counter stops at 2^63 - 1
//   rather than run into the flag bit.
// - setConnected(), isConnected() and dropoutCounter() are safe from any thread (they take
//   the publisher's own lock); nothing here waits on another queue.
// - Without a token (registration refused) the flag and the counter still change in
//   memory and each write logs that nothing could be published.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/notify/Notify.h"

namespace quellind {

inline constexpr const char* kZRDropoutCounterNotification = "com.orvek.veskregistry.dropoutcounter";

class ZRConnectivityPublisher {
 public:
  static constexpr std::uint64_t kDisconnectedBit = 1ull << 63;

  ZRConnectivityPublisher();
  ~ZRConnectivityPublisher();
  ZRConnectivityPublisher(const ZRConnectivityPublisher&) = delete;
  ZRConnectivityPublisher& operator=(const ZRConnectivityPublisher&) = delete;

  void setConnected(bool connected);
  bool isConnected() const;
  std::int64_t dropoutCounter() const;

 private:
  void writeConnectivityStatus();

  mutable std::mutex mutex_;
  platform::notify::Token token_ = platform::notify::kInvalidToken;
  bool connected_ = true;
  bool sawConnection_ = false;
  std::int64_t dropoutCounter_ = 0;
};

}  // namespace quellind
