/*
 * Reduces the radio's state to one process-wide flag, off or not off, fed by the central manager's
 * callbacks. Only a change of that answer is logged and posted system-wide. The flag is written
 * before the post, so a listener that reads it on the notification finds the new value.
 */
#include "apps/Vazuda/shell/TRVBluetoothPowerMonitor.h"

#include <atomic>

#include "apps/Vazuda/shell/TRVGetStartedView.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/notify/Notify.h"

namespace vazuda {

namespace bt = platform::bluetooth;

namespace {

std::atomic<bool> gPhoneBluetoothOff{false};

// Stores the radio's word and, when it changed, tells the phone.
void setPhoneBluetoothOff(bool off) {
  // exchange() stores and compares in one step: PoweredOff followed by Unauthorized is off both
  // times and posts once.
  if (gPhoneBluetoothOff.exchange(off) == off) return;
  mgb_vazuda_log().log("Bluetooth turned %@", off ? "off" : "on");
  const auto status = platform::notify::post(kTRVBluetoothPowerChangedNotification);
  if (status != platform::notify::StatusCode::Ok) {
    mgb_vazuda_log().error("Cannot post the Bluetooth power change: %@", platform::notify::statusCodeName(status));
  }
}

}  // namespace

bool TRVBluetoothCountsAsOff(bt::SJManagerState state) {
  switch (state) {
    case bt::SJManagerState::PoweredOff:
    case bt::SJManagerState::Unsupported:
    case bt::SJManagerState::Unauthorized:
      return true;
    default:
      return false;
  }
}

bool TRVPhoneBluetoothIsOff() { return gPhoneBluetoothOff.load(); }

std::shared_ptr<TRVBluetoothPowerMonitor> TRVBluetoothPowerMonitor::start(std::shared_ptr<platform::dispatch::Queue> queue,
                                                                          std::shared_ptr<bt::Host> host) {
  auto monitor = std::make_shared<TRVBluetoothPowerMonitor>();
  // The manager gets a weak reference to its delegate, so owning it here makes no cycle.
  // weak_from_this() would still be empty inside the constructor.
  monitor->central_ = bt::SJCentralManager::create(monitor->weak_from_this(), std::move(queue), std::move(host));
  return monitor;
}

TRVBluetoothPowerMonitor::~TRVBluetoothPowerMonitor() {
  // Nobody follows the radio any more: nothing is known to be off.
  setPhoneBluetoothOff(false);
}

void TRVBluetoothPowerMonitor::centralManagerDidUpdateState(bt::SJCentralManager& manager) {
  setPhoneBluetoothOff(TRVBluetoothCountsAsOff(manager.state()));
}

}  // namespace vazuda
