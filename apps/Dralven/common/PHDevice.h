// The device facts the telephone application's screens follow while it runs: whether the
// cellular radio is on (airplane mode off), whether the ringer switch is on, and which
// text-telephone transport the hearing settings prefer; and the receiver glyph for the
// device's model.
//
// Contract:
// - currentDevice() is made once per process; its first load reads all three facts before
//   any read returns, and posts nothing.
// - Reads are synchronous on the device's queue; writes are queued there. A read asked from
//   a block already on that queue would wait for itself: it is logged as an assertion
//   failure and answers the stored value without waiting.
// - A changed radio or ringer value posts kPHDeviceCellularRadioEnabledDidChangeNotification
//   or kPHDeviceRingerSwitchDidChangeNotification (object: the device) once, on the main
//   queue, after the value is stored; an equal value posts nothing. A new TTY transport
//   is stored and posts nothing.
// - The radio follows RadiosPreferences' notice, the ringer the system notification
//   "com.orvek.dashmere.ringerstate" (its state value: 0 off), the TTY transport the
//   hearing service's setting "TTYPreferredTransportMethod" and its in-process change
//   notice. Without the hearing service the transport is 0 and no observer is added.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/telephony/RadiosPreferences.h"
#include "platform/ui/Notifications.h"

namespace dralven {

inline constexpr const char* kPHDeviceCellularRadioEnabledDidChangeNotification = "PHDeviceCellularRadioEnabledDidChangeNotification";
inline constexpr const char* kPHDeviceRingerSwitchDidChangeNotification = "PHDeviceRingerSwitchDidChangeNotification";
inline constexpr const char* kPHRingerStateNotification = "com.orvek.dashmere.ringerstate";
// The hearing-support service's settings: its preferred text-telephone transport here, its
// conversations for the recents' details.
inline constexpr const char* kPHHearingSettingsDomain = "com.orvek.hearing";
inline constexpr const char* kPHTTYPreferredTransportMethodKey = "TTYPreferredTransportMethod";
inline constexpr const char* kAXTTYPreferredTransportMethodChangedNotification = "AXTTYPreferredTransportMethodChangedNotification";

class PHDevice : public platform::telephony::RadiosPreferencesDelegate, public std::enable_shared_from_this<PHDevice> {
 public:
  static std::shared_ptr<PHDevice> currentDevice();
  // A device of its own, loaded as currentDevice() is (for tests).
  static std::shared_ptr<PHDevice> create();
  PHDevice();
  ~PHDevice() override;

  bool isCellularRadioEnabled() const;
  bool isRingerSwitchEnabled() const;
  std::uint64_t ttyTransportMethod() const;
  bool isTTYAvailable() const;
  void setCellularRadioEnabled(bool enabled);
  void setRingerSwitchEnabled(bool enabled);
  void setTtyTransportMethod(std::uint64_t method);

  bool fetchCellularRadioEnabled() const;
  bool fetchRingerSwitchEnabled() const;
  std::uint64_t fetchCurrentTTYTransportMethod() const;

  void airplaneModeChanged() override;
  // The receiver route's glyph name for the device model: the tablet's, the music player's
  // or the phone's.
  std::string audioRouteGlyphName() const;

  std::int32_t ringerStateNotifyToken() const { return ringerToken_; }
  void unregisterForRingerStateNotifications();
  bool proximitySensorState = false;
  const std::shared_ptr<platform::dispatch::Queue>& dispatchQueue() const { return queue_; }

 private:
  void start();
  void registerForRingerStateNotifications();
  void registerForTTYTransportMethodNotifications();
  void postOnMain(const char* name);
  // On the queue: stores a changed value and announces it on the main queue.
  void storeAndAnnounce(bool PHDevice::*field, bool value, const char* notification);
  template <typename T>
  T read(const T& field) const;

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::unique_ptr<platform::telephony::RadiosPreferences> radios_;
  std::atomic<std::int32_t> ringerToken_{-1};
  platform::ui::NSNotificationCenter::Token ttyObserver_ = 0;
  // On queue_ only.
  bool cellularRadioEnabled_ = false, ringerSwitchEnabled_ = false;
  std::uint64_t ttyTransportMethod_ = 0;
};

}  // namespace dralven
