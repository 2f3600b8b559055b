// The deletion lists sent to wrist devices and not yet acknowledged, one per (pairing,
// wrist app). A send that fails, or whose acknowledgement does not come within the
// time-out, is forgotten and the removal handed back to be sent again a few seconds later,
// at most kBXLRemovalRetries times in a row; a delivery ends the count. Without this a
// lost removal would stay "in flight" and never be sent again until a restart.
//
// Contract: every call is made on the queue given at creation, where the timers and the
// retry callback run too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/Queue.h"

namespace braxil {

inline constexpr double kBXLRemovalDeliveryTimeout = 150.0;
inline constexpr double kBXLRemovalRetryDelay = 5.0;
inline constexpr std::uint64_t kBXLRemovalRetries = 10;

class BXLPendingRemovals : public std::enable_shared_from_this<BXLPendingRemovals> {
 public:
  using Removal = std::pair<std::string, std::string>;  // (pairing ID, wrist app)
  using Retry = std::function<void(const Removal& removal)>;

  static std::shared_ptr<BXLPendingRemovals> create(std::shared_ptr<platform::dispatch::Queue> queue, Retry retry);

  bool inFlight(const Removal& removal) const;
  // The send was accepted under `identifier`; its acknowledgement is awaited.
  void sent(const std::string& identifier, const Removal& removal);
  // The send was refused at once.
  void refused(const Removal& removal);
  // The acknowledgement came: the removal it was for, none for an identifier not awaited.
  std::optional<Removal> delivered(const std::string& identifier);
  // The messaging service reports the send failed.
  void failed(const std::string& identifier);

  struct Private {};
  BXLPendingRemovals(Private, std::shared_ptr<platform::dispatch::Queue> queue, Retry retry);

 private:
  void retryLater(const Removal& removal);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  Retry retry_;
  std::map<std::string, Removal> inFlight_;  // send identifier -> removal
  std::map<Removal, std::uint64_t> failures_;
};

}  // namespace braxil
