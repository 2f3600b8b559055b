// Scripted misbehaviour of the simulated wrist device, so tests can drive the phone's
// error paths: rules that say what happens to incoming messages, by service.
//
//   Accept   the normal path: acknowledged, then handed to the service's handler
//   Drop     lost silently: no acknowledgement, no handler (the phone's delivery
//            time-out fires)
//   Delay    taken in `seconds` later on the dispatch clock (acknowledgement and handler
//            both late)
//   Refuse   acknowledged with a failure status (the phone's send report fails at
//            once); the handler never sees it
//   Stall    held, neither acknowledged nor handled, until the rule changes; then taken
//            in, in the order they came
//
// Files follow the rule of their service in every frame of their transfer: a dropped or
// refused file loses all its chunks, a delayed or stalled one keeps its order.
//
// A rule for a service wins over the rule for all services; without either, Accept.
// Rules apply to messages as they arrive: a message already delayed is not called back.
//
// Answer rules say what happens to the responses the device's handlers give, by the
// service of the request, so the phone's decoding and matching can be driven wrong:
//
//   Normal     the handler's response as it stands
//   Garbage    the response carries kGarbageAnswer instead: bytes that no record decodes
//   WrongType  the response answers the request but carries the request's type + 1
//   Silent     no response at all (the request itself was acknowledged)
//
// The same precedence holds: the service's rule, else the rule for all, else Normal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/messaging/Channel.h"
#include "platform/messaging/RVXTypes.h"

namespace wristsim {

struct FaultRule {
  enum class Action { Accept, Drop, Delay, Refuse, Stall };
  Action action = Action::Accept;
  double seconds = 0.0;  // Delay
  std::int64_t status = platform::messaging::kRVXErrorInvalidArgument;  // Refuse

  std::string description() const;  // "drop", "delay 2.5", "refuse 1"
  bool operator==(const FaultRule&) const = default;
};

class FaultRules {
 public:
  // An empty service means every service.
  void set(const std::string& service, FaultRule rule);
  // Clears the rule of the service; an empty service clears every rule.
  void clear(const std::string& service);
  FaultRule ruleFor(const std::string& service) const;
  // "none", or "all: drop; com.x: delay 2".
  std::string description() const;
  // Called (on the caller's thread) after every change; held weakly.
  void addListener(std::weak_ptr<std::function<void()>> listener);

 private:
  void changed();
  mutable std::mutex mutex_;
  std::map<std::string, FaultRule> rules_;  // "" is the rule for all services
  std::vector<std::weak_ptr<std::function<void()>>> listeners_;
};

struct AnswerRule {
  enum class Action { Normal, Garbage, WrongType, Silent };
  Action action = Action::Normal;

  std::string description() const;  // "normal", "garbage", "wrong-type", "silent"
  bool operator==(const AnswerRule&) const = default;
};

// Twelve 0xFF bytes: the first tag is a varint longer than 64 bits, which every record
// reader refuses, so the phone's decoder fails on it whatever record it expects.
extern const platform::Data kGarbageAnswer;

class AnswerRules {
 public:
  // An empty service means every service; Normal for all services clears that rule only.
  void set(const std::string& service, AnswerRule rule);
  // Clears every rule.
  void clear();
  AnswerRule ruleFor(const std::string& service) const;
  // "none", or "all: garbage; com.x: silent".
  std::string description() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AnswerRule> rules_;
};

// Wraps the channel to the link service and applies the rules to incoming messages
// before the peer endpoint sees them; tells `onLost` when the link service closed the
// channel (a local close() does not count), on the channel's queue.
std::shared_ptr<platform::messaging::FrameChannel> makeFaultChannel(
    std::shared_ptr<platform::messaging::FrameChannel> inner, std::shared_ptr<FaultRules> rules,
    std::function<void()> onLost);

}  // namespace wristsim
