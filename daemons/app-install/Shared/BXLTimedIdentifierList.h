// A thread-safe set of identifiers that expire a fixed time after they were added or last
// refreshed.
//
// Contract:
// - The time-out must be greater than 0 (checked at construction).
// - While the list is not empty a sweep runs on the list's queue every time-out, the first
//   one a full time-out after the add that made the list non-empty. Each sweep removes the
//   identifiers whose age reached the time-out and hands them, possibly none, to the
//   time-out handler on that queue. So an identifier expires between one and two time-outs
//   after its last add or refresh. Emptying the list (by removal or expiry) stops sweeping.
// - add answers whether the identifier was added (false: it was there); refresh restarts a
//   present identifier's age and adds nothing; remove answers whether it was there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace braxil {

class BXLTimedIdentifierList : public std::enable_shared_from_this<BXLTimedIdentifierList> {
 public:
  using TimeoutHandler = std::function<void(const std::vector<std::string>& expired)>;

  static std::shared_ptr<BXLTimedIdentifierList> create(double timeoutSeconds, TimeoutHandler handler = nullptr);

  bool addIdentifierIfNotPresent(const std::string& identifier);
  void updateTimeOnIdentifier(const std::string& identifier);
  bool removeIdentifier(const std::string& identifier);
  bool containsIdentifier(const std::string& identifier) const;
  bool sweeping() const;

  struct Private {};
  BXLTimedIdentifierList(Private, double timeoutSeconds, TimeoutHandler handler);

 private:
  void schedule(std::uint64_t generation);
  void sweep(std::uint64_t generation);

  const double timeout_;
  const TimeoutHandler handler_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> list_;
  // Each start of sweeping has its own number; a sweep of an earlier one does nothing.
  std::uint64_t generation_ = 0;
  bool sweeping_ = false;
};

}  // namespace braxil
