// System notifications: named, system-wide signals without payload, each name with a
// 64-bit state value.
//
//   auto r = platform::notify::registerDispatch("com.orvek.x.changed", queue, [](Token t) { ... });
//   platform::notify::post("com.orvek.x.changed");
//
// Contract:
// - A post of a name reaches every registration of that name made before the post, in
//   every process: a dispatch registration gets one call of its handler on its queue per
//   post; a check registration (and a dispatch one) answers true to the next check().
// - A state value belongs to the name, not to the token or the process: every token of
//   the name reads and writes the same value, a value outlives the process that set it,
//   and another process reads it without any post. A name never set reads 0. Setting a
//   state posts nothing.
// - Tokens are small signed integers; kInvalidToken (-1) is never handed out. A token
//   lives until cancel(); after cancel() returns, no handler call of the token begins.
// - Everything here may be called from any thread. Calls that need the notification
//   service (registration, state access, posting, all on the bus centre) wait for its
//   answer; they must not be made from a block that the service's answer depends on.
// - Failures are status codes, never exceptions: InvalidName for a name that cannot be
//   a notification name (empty, or holding a NUL character or text that is not UTF-8),
//   InvalidToken for a token that was never handed out or is cancelled, InvalidRequest
//   for a dispatch registration without queue or handler, Failed when the notification
//   service cannot be reached.
//
// Which centre serves the free functions: the bus centre (platform/notify/BusCenter.h),
// created on first use, unless a test installs another with useInProcess() or
// setCenter(). Tokens belong to the centre that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::notify {

using Token = std::int32_t;
inline constexpr Token kInvalidToken = -1;

enum class StatusCode : std::uint32_t {
  Ok = 0,
  InvalidName = 1,
  InvalidToken = 2,
  InvalidRequest = 3,
  Failed = 1000000,
};
// "ok", "invalid name", "invalid token", "invalid request", "failed".
const char* statusCodeName(StatusCode status);

struct Registration {
  StatusCode status = StatusCode::Failed;
  Token token = kInvalidToken;
  bool ok() const { return status == StatusCode::Ok; }
};

struct StateResult {
  StatusCode status = StatusCode::Failed;
  std::uint64_t state = 0;
  bool ok() const { return status == StatusCode::Ok; }
};

using Queue = std::shared_ptr<dispatch::Queue>;
using Handler = std::function<void(Token token)>;
// Launch events of a notification event stream (platform/launch/EventStream.h). The event
// counts as taken once every copy of `taken` is let go (it owns a null pointer, or nothing
// where the centre keeps no event): a handler that
// keeps a copy keeps the event, which goes back to the next process started for it when
// this one ends first.
using EventHandler = std::function<void(const std::string& name, const std::shared_ptr<void>& taken)>;
using SubscriptionId = std::uint64_t;

struct EventSubscription {
  StatusCode status = StatusCode::Failed;
  SubscriptionId id = 0;
  bool ok() const { return status == StatusCode::Ok; }
};

// True for a name that can be posted and registered.
bool isValidName(std::string_view name);

// One notification centre: the bus centre in daemons, the in-process one in unit tests,
// or a test's own twin. Every operation is thread-safe.
class Center {
 public:
  virtual ~Center() = default;

  virtual StatusCode post(std::string_view name) = 0;
  virtual Registration registerCheck(std::string_view name) = 0;
  virtual Registration registerDispatch(std::string_view name, Queue queue, Handler handler) = 0;
  // True when the name was posted since the registration or the previous check; false
  // also for a token that is not valid.
  virtual bool check(Token token) = 0;
  virtual StatusCode setState(Token token, std::uint64_t state) = 0;
  virtual StateResult getState(Token token) = 0;
  virtual StatusCode cancel(Token token) = 0;

  // The notification event stream of the process: the handler is called on the queue,
  // with the name, for each post of a name of the stream, which holds the names of every
  // subscription of the process and those its executable declares for launch on demand
  // (platform/launch/Launch.cmake). Every live subscription gets every event. Posts that
  // started the process on demand, before it subscribed, come first. The names leave the
  // stream when its last subscription ends.
  virtual EventSubscription subscribeEvents(std::vector<std::string> names, Queue queue,
                                            EventHandler handler) = 0;
  virtual void unsubscribeEvents(SubscriptionId id) = 0;
};

// The centre the free functions use.
std::shared_ptr<Center> currentCenter();
// Installs a centre for the free functions; nullptr goes back to the bus centre.
void setCenter(std::shared_ptr<Center> center);
class InProcessCenter;
// Installs a fresh in-process centre (platform/notify/InProcessCenter.h) and returns it.
std::shared_ptr<InProcessCenter> useInProcess();

StatusCode post(std::string_view name);
Registration registerCheck(std::string_view name);
Registration registerDispatch(std::string_view name, Queue queue, Handler handler);
bool check(Token token);
StatusCode setState(Token token, std::uint64_t state);
StateResult getState(Token token);
StatusCode cancel(Token token);

}  // namespace platform::notify
