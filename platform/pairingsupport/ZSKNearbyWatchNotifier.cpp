/*
 * Looks for a wrist device near the phone for a limited time and has the companion app post a
 * notice when one is found. A discovery ends by a find, a timeout, a cancel or a newer discovery,
 * and whichever comes first takes the stored completion, so the others find nothing to finish. Its
 * state has no lock, because discover and cancelDiscovery hop to the main queue before touching
 * it. A generation counter tells delayed blocks whether their discovery is still the current one.
 */
#include "platform/pairingsupport/ZSKNearbyWatchNotifier.h"

#include <mutex>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"
#include "platform/pairingsupport/ZSKNearbell.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/ui/Notifications.h"

namespace platform::pairingsupport {

namespace {

auto& notifierLog() {
  static auto& log = log::Logger::get("com.orvek.pairingsupport", "nearbywatch");
  return log;
}

Error nearbyError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kZSKNearbyWatchErrorDomain, code, text);
}

// Settings that alter a discovery: fail at once with a text, start late, or treat a found device
// as none. They are read anew for each discovery, so a change applies from the next one.
struct Faults {
  std::optional<std::string> failure;
  double lagSeconds = 0;
  bool silent = false;

  static Faults read() {
    auto& defaults = UserDefaults::shared();
    (void)defaults.synchronize(kZSKPairingSupportSettingsDomain);
    Faults faults;
    const Value failure = defaults.copyAppValue("NearbyWatchNotifier.Fails", kZSKPairingSupportSettingsDomain);
    // A value that is not a string leaves failure unset, and the discovery goes ahead.
    if (const std::string* text = failure.asString()) faults.failure = *text;
    faults.lagSeconds = defaults.getAppDoubleValue("NearbyWatchNotifier.LagSeconds", kZSKPairingSupportSettingsDomain);
    faults.silent = defaults.getAppBooleanValue("NearbyWatchNotifier.Silent", kZSKPairingSupportSettingsDomain);
    return faults;
  }
};

// Everything but the two catalogue queries runs on the main queue.
class RadioNearbyWatchNotifier : public ZSKNearbyWatchNotifier,
                                 public std::enable_shared_from_this<RadioNearbyWatchNotifier> {
 public:
  bool isWatchAppRemoved() override {
    return !appcatalog::LSApplicationCatalog::applicationIsInstalled(kZSKCompanionAppIdentifier);
  }
  bool shouldScan() override { return isWatchAppRemoved(); }

  void discover(double seconds, std::int64_t signalLimit, Completion completion) override {
    const Faults faults = Faults::read();
    dispatch::Queue::main()->async([self = shared_from_this(), seconds, signalLimit, faults,
                                    completion = std::move(completion)]() mutable {
      // Ends a discovery still under way before its completion is overwritten, so its caller gets
      // an answer too. With none running this does nothing.
      self->finish(nearbyError(kZSKErrorCancelled, "Another discovery began"));
      if (faults.failure) {
        notifierLog().error("Error: nearby-watch discovery failed: %{public}@", *faults.failure);
        completion(nearbyError(kZSKErrorDiscoveryFailed, *faults.failure));
        return;
      }
      // Delayed blocks compare this number with the current one. If the first discovery is 1 and a
      // second begins while it runs, finish raises the counter to 2 and this line to 3, so the
      // timeout of discovery 1 sees 3 and does nothing.
      const std::uint64_t discovery = ++self->generation_;
      self->completion_ = std::move(completion);
      self->silent_ = faults.silent;
      auto begin = [weak = self->weak_from_this(), discovery, seconds, signalLimit] {
        auto me = weak.lock();
        // During the lag the discovery may have been cancelled or replaced; without this check the
        // radio would start for a caller already answered.
        if (!me || me->generation_ != discovery || !me->completion_) return;
        me->beginScan(discovery, seconds, signalLimit);
      };
      if (faults.lagSeconds > 0) dispatch::Queue::main()->after(faults.lagSeconds, std::move(begin));
      else begin();
    });
  }

  void cancelDiscovery() override {
    dispatch::Queue::main()->async([self = shared_from_this()] {
      self->finish(nearbyError(kZSKErrorCancelled, "The discovery was cancelled"));
    });
  }

 private:
  void beginScan(std::uint64_t discovery, double seconds, std::int64_t signalLimit) {
    // The manager and its observer are made at the first scan and reused, so later scans do not
    // add a second observer that would report the same device twice.
    if (!manager_) {
      manager_ = proximity::PPDiscoveryManager::create();
      observer_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
          proximity::PPDeviceWasDiscoveredNotification, nullptr,
          [weak = weak_from_this()](const ui::NSNotification& notification) {
            if (auto self = weak.lock()) self->deviceWasDiscovered(notification.userInfo);
          });
    }
    // Set before begin so that the scan runs with this discovery's limit from its start.
    manager_->setSignalLimitOverride(signalLimit);
    notifierLog().log("Looking for nearby wrist devices for %{public}@ s at %{public}@ dBm", seconds, signalLimit);
    manager_->begin();
    dispatch::Queue::main()->after(seconds, [weak = weak_from_this(), discovery] {
      auto self = weak.lock();
      if (!self || self->generation_ != discovery) return;
      self->finish(nearbyError(kZSKErrorNoDeviceFound, "No wrist device came near enough"));
    });
  }

  void deviceWasDiscovered(const Dictionary& device) {
    // The observer stays registered between scans, so a device reported after the discovery ended
    // is ignored here.
    if (!completion_) return;
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    // Raising the counter makes the pending timeout stale; otherwise it could end a later
    // discovery that had begun meanwhile.
    ++generation_;
    // No null check is needed: the observer that leads here is registered only after manager_
    // exists.
    manager_->end();
    // The caller gets the same error as after a timeout, but as soon as the device is found, and
    // the companion app is not told.
    if (silent_) {
      completion(nearbyError(kZSKErrorNoDeviceFound, "No wrist device came near enough"));
      return;
    }
    Dictionary found{{"name", device.get(proximity::PPDiscoveredDeviceNameKey)},
                     {"identifier", device.get(proximity::PPDiscoveredDeviceIdentifierKey)},
                     {"rssi", device.get(proximity::PPDiscoveredDeviceRSSIKey)}};
    notifierLog().log("Found the nearby wrist device %{public}@; telling the companion app",
                      found.get("name").stringValue());
    auto connection = ipc::Connection::create(kNearbellServiceName);
    ipc::Client<Nearbell> nearbell(connection);
    connection->resume();
    nearbell.call(Nearbell::kNotifyOfNearbyDevice, found,
                  [connection, completion = std::move(completion)](Status answer) mutable {
                    connection->invalidate();
                    std::optional<Error> error;
                    if (!answer) {
                      notifierLog().error("Error: Nearbell did not post the notice: %{public}@", answer.error());
                      error = answer.error();
                    }
                    // The completion is brought back to the main queue, whichever queue the reply
                    // arrived on.
                    dispatch::Queue::main()->async([completion = std::move(completion), error] { completion(error); });
                  });
  }

  void finish(std::optional<Error> error) {
    if (!completion_) return;
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    ++generation_;
    // The manager may still be null when a discovery is ended during its lag, before any scan.
    if (manager_) manager_->end();
    // Posted rather than called, so a completion that starts another discovery doesn't run in the
    // middle of the caller's own changes to the state.
    dispatch::Queue::main()->async([completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

  std::shared_ptr<proximity::PPDiscoveryManager> manager_;
  ui::NSNotificationCenter::Token observer_ = 0;
  Completion completion_;
  std::uint64_t generation_ = 0;
  bool silent_ = false;
};

// The mutex and the slot are allocated and never freed, so they stay usable by code running during
// process exit.
std::mutex& slotMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<ZSKNearbyWatchNotifier>& testingSlot() {
  static auto* slot = new std::shared_ptr<ZSKNearbyWatchNotifier>();
  return *slot;
}

}  // namespace

std::shared_ptr<ZSKNearbyWatchNotifier> ZSKNearbyWatchNotifier::sharedNotifier() {
  std::lock_guard lock(slotMutex());
  // A notifier set for testing goes first; while one is set, the radio notifier is not even
  // created by this call.
  if (testingSlot()) return testingSlot();
  // Never destroyed: a discovery's timer may still hold it late in the exit.
  static auto* shared = new std::shared_ptr<ZSKNearbyWatchNotifier>(std::make_shared<RadioNearbyWatchNotifier>());
  return *shared;
}

void ZSKNearbyWatchNotifier::setSharedNotifierForTesting(std::shared_ptr<ZSKNearbyWatchNotifier> notifier) {
  std::lock_guard lock(slotMutex());
  // Passing null empties the slot, and sharedNotifier gives the radio notifier again. Callers that
  // already hold the earlier notifier keep it.
  testingSlot() = std::move(notifier);
}

}  // namespace platform::pairingsupport
