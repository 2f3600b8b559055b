// The simulated air: every device attached to it, what each advertises, scans for and
// publishes, the links between them, pairings in progress, bonds and pipes.
//
// The in-process radio holds one; the radio service holds one for the whole bus. A
// session is one Host's line to it; commands arrive as (method, arguments) and answer
// once through the reply; events go back through the session's sink.
//
// Contract:
// - Everything runs on the air's queue: commands, replies, events sent to sinks, timers.
// - A device belongs to the session that attached it, for as long as that session lasts:
//   another session's attach naming it is refused (kSJErrorDeviceInUse), so no other
//   client reads its out-of-band data or controls its power.
// - Devices are filed by host name. Their identifier, earlier identifiers and bonds are
//   kept in /var/mobile/Library/Bluetooth/Hosts/<name>.json under the device root, written
//   atomically after every change; a damaged file is set aside (renamed with a
//   ".damaged" suffix) and reported, and the device starts afresh.
// - "activity" (host name) answers, for any session, what that device has going: its
//   adverts, scans, connect requests not yet met and connections. It changes nothing.
// - Time-outs: a GATT request that the peripheral's delegate never answers fails after
//   30 seconds; a pairing that a side never answers fails after 30 seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::bluetooth {

class Air : public std::enable_shared_from_this<Air> {
 public:
  using SessionId = std::uint64_t;
  using Sink = std::function<void(const std::string& name, Array args)>;
  using Reply = std::function<void(Result<Array>)>;

  static constexpr double kRequestTimeoutSeconds = 30.0;
  static constexpr double kPairingTimeoutSeconds = 30.0;

  static std::shared_ptr<Air> create(std::shared_ptr<dispatch::Queue> queue);
  ~Air();

  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

  // On the air's queue.
  SessionId openSession(Sink sink);
  void closeSession(SessionId session);
  void handle(SessionId session, const std::string& method, Array args, Reply reply);

  struct State;
  State& internalState() { return *state_; }
  struct Private {};
  Air(Private, std::shared_ptr<dispatch::Queue> queue);

 private:
  const std::shared_ptr<dispatch::Queue> queue_;
  std::unique_ptr<State> state_;
};

}  // namespace platform::bluetooth
