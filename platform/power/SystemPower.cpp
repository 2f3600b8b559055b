/*
 * Keeps power registrations and the votes on each power change in one process-wide state under a
 * single mutex. A client registers, attaches a queue to its port, and then receives what
 * postSystemPowerMessage sends. The callback gets a change id, which the client hands back with
 * its connection to allow or cancel the change. Deregistering or closing withdraws any vote still
 * owed, so a departed client cannot hold a change open.
 */
#include "platform/power/SystemPower.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform::power {

// Holds just the notifier id, so port calls look the registration up in the map and do nothing if
// it has been closed.
struct IONotificationPort {
  io_object_t notifier = 0;
};

namespace {

struct Registration {
  io_object_t notifier = 0;
  io_connect_t connect = 0;
  void* refcon = nullptr;
  IOServiceInterestCallback callback = nullptr;
  IONotificationPortRef port = nullptr;
  std::shared_ptr<dispatch::Queue> queue;
  // Shared with the blocks already queued, so clearing it stops them even after the map entry is
  // erased.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

// The set holds the connections that still owe an answer. Entries stay in the map once decided, so
// the outcome can be queried later.
struct Change {
  std::set<io_connect_t> waiting;
  testing::PowerChangeState state = testing::PowerChangeState::Waiting;
};

struct State {
  std::mutex mutex;
  std::map<io_object_t, Registration> registrations;
  std::map<std::intptr_t, Change> changes;
  // Ids start at 1 because 0 means a failed registration or a cleared notifier.
  std::uint32_t nextID = 1;
  std::intptr_t nextChange = 1;
};

State& state() {
  static State* s = new State();  // lives past static destruction: queues may still call in
  return *s;
}

void settle(Change& change) {
  // Only a waiting change can become allowed, so a cancelled one keeps its state although its set
  // is empty too. The caller holds the mutex.
  if (change.state == testing::PowerChangeState::Waiting && change.waiting.empty()) {
    change.state = testing::PowerChangeState::Allowed;
  }
}

// The registration's connection leaves every change it was asked about.
void forget(State& s, io_connect_t connect) {
  for (auto& [id, change] : s.changes) {
    change.waiting.erase(connect);
    settle(change);
  }
}

}  // namespace

io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier) {
  if (!thePortRef || !callback || !notifier) return 0;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Registration r;
  // Both ids come from one counter: the first registration gets notifier 1 and connection 2, the
  // next 3 and 4.
  r.notifier = s.nextID++;
  r.connect = s.nextID++;
  r.refcon = refcon;
  r.callback = callback;
  r.port = new IONotificationPort{r.notifier};
  *thePortRef = r.port;
  *notifier = r.notifier;
  const io_connect_t connect = r.connect;
  s.registrations.emplace(r.notifier, std::move(r));
  return connect;
}

// Until a queue is set, posted messages skip the registration and its vote is not awaited.
void IONotificationPortSetDispatchQueue(IONotificationPortRef port, std::shared_ptr<dispatch::Queue> queue) {
  if (!port) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.registrations.find(port->notifier); it != s.registrations.end()) it->second.queue = std::move(queue);
}

namespace {
IOReturn answer(io_connect_t connect, std::intptr_t id, bool allow) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.changes.find(id);
  // A connection that was not asked, or that has already answered, is refused like an unknown id.
  if (it == s.changes.end() || !it->second.waiting.count(connect)) return kIOReturnBadArgument;
  // One refusal decides the change. With connections 2 and 4 waiting, a cancel from 2 empties the
  // set, and a later allow from 4 returns kIOReturnBadArgument.
  if (!allow) {
    it->second.state = testing::PowerChangeState::Cancelled;
    it->second.waiting.clear();
    return kIOReturnSuccess;
  }
  it->second.waiting.erase(connect);
  settle(it->second);
  return kIOReturnSuccess;
}
}  // namespace

IOReturn IOAllowPowerChange(io_connect_t kernelPort, std::intptr_t notificationID) {
  return answer(kernelPort, notificationID, true);
}

IOReturn IOCancelPowerChange(io_connect_t kernelPort, std::intptr_t notificationID) {
  return answer(kernelPort, notificationID, false);
}

IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
  if (!notifier) return kIOReturnBadArgument;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.registrations.find(*notifier);
  if (it == s.registrations.end()) return kIOReturnBadArgument;
  it->second.alive->store(false);
  forget(s, it->second.connect);
  // The entry stays in the map without its callback so that IOServiceClose can still find the
  // connection. Deregistering therefore comes before closing; after a close the notifier is
  // unknown.
  it->second.callback = nullptr;
  it->second.queue = nullptr;
  *notifier = 0;
  return kIOReturnSuccess;
}

void IONotificationPortDestroy(IONotificationPortRef port) {
  if (!port) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.registrations.find(port->notifier); it != s.registrations.end()) {
    // Stops deliveries, including queued ones, but leaves owed votes in place until the connection
    // answers, deregisters or closes.
    it->second.alive->store(false);
    it->second.queue = nullptr;
    it->second.port = nullptr;
  }
  delete port;
}

IOReturn IOServiceClose(io_connect_t connect) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto it = s.registrations.begin(); it != s.registrations.end(); ++it) {
    if (it->second.connect != connect) continue;
    it->second.alive->store(false);
    forget(s, connect);
    s.registrations.erase(it);
    return kIOReturnSuccess;
  }
  return kIOReturnBadArgument;
}

namespace testing {

std::intptr_t postSystemPowerMessage(std::uint32_t messageType) {
  auto& s = state();
  std::vector<std::function<void()>> deliveries;
  std::intptr_t id = 0;
  {
    std::lock_guard lock(s.mutex);
    id = s.nextChange++;
    Change& change = s.changes[id];
    // Other message types collect no votes, so their change settles as allowed at once, as does a
    // question that reaches no listener.
    const bool asks = messageType == kIOMessageCanSystemSleep || messageType == kIOMessageSystemWillSleep;
    for (auto& [notifier, r] : s.registrations) {
      if (!r.queue || !r.callback || !r.alive->load()) continue;
      if (asks) change.waiting.insert(r.connect);
      auto queue = r.queue;
      deliveries.push_back([queue, alive = r.alive, callback = r.callback, refcon = r.refcon, messageType, id] {
        queue->async([alive, callback, refcon, messageType, id] {
          // Checked again when the block runs, since the registration may have ended after
          // posting. The id travels in the pointer argument, and the callback converts it back to
          // answer.
          if (alive->load()) callback(refcon, 0, messageType, reinterpret_cast<void*>(id));
        });
      });
    }
    settle(change);
  }
  // Runs after the mutex is released, because a callback that answers takes the same mutex.
  for (auto& deliver : deliveries) deliver();
  return id;
}

PowerChangeState powerChangeState(std::intptr_t notificationID) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.changes.find(notificationID);
  // An unknown id reads as waiting, the same as an undecided change.
  return it == s.changes.end() ? PowerChangeState::Waiting : it->second.state;
}

std::size_t registrationCount() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::size_t live = 0;
  // Deregistered entries awaiting their close have no callback and are not counted.
  for (auto& [notifier, r] : s.registrations) live += r.callback ? 1 : 0;
  return live;
}

}  // namespace testing
}  // namespace platform::power
