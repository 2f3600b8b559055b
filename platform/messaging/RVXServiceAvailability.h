// The device-to-device messaging service's word on whether its calling and video-call
// services are available to a listener.
//
// Contract:
// - availabilityForListenerID() answers 1 for available; any other value, or no answer,
//   is unavailable. The answer comes from the device setting "ServiceAvailability"
//   (domain kRVXAvailabilitySettingsDomain), a dictionary of service name to integer: a
//   service it does not list is available, one it lists with no integer has no answer (0),
//   and a setting that is no dictionary answers nothing for every service.
// - A listener is known between addListenerID() and removeListenerID(); a listener that
//   is not known gets no answer.
// - setAvailability() writes the setting and posts kRVXServiceAvailabilityChangedNotification
//   system-wide; each observer added with addObserver() is called on the main queue once
//   per post, until removed. The observers follow the notification centre in use when one
//   is added: a centre installed since (a test's own) is subscribed to then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>

namespace platform::messaging {

inline constexpr const char* RVXServiceNameCalling = "com.orvek.rvx.calling";
inline constexpr const char* RVXServiceNameVideoCall = "com.orvek.rvx.lorvi";
inline constexpr const char* kRVXAvailabilitySettingsDomain = "com.orvek.rvx";
inline constexpr const char* kRVXServiceAvailabilityKey = "ServiceAvailability";
inline constexpr const char* kRVXServiceAvailabilityChangedNotification = "com.orvek.rvx.serviceavailability";

class RVXServiceAvailabilityController {
 public:
  static RVXServiceAvailabilityController& shared();

  void addListenerID(const std::string& listener);
  void removeListenerID(const std::string& listener);
  std::int64_t availabilityForListenerID(const std::string& listener, const std::string& service) const;

  using Observer = std::function<void()>;
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t token);

  // The settings' side (the service, tests, the demo).
  static bool setAvailability(const std::string& service, std::int64_t availability);

 private:
  RVXServiceAvailabilityController() = default;
  void notifyObservers();
  mutable std::mutex mutex_;
  std::set<std::string> listeners_;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t next_ = 1;
  std::int32_t token_ = -1;
  // The centre token_ belongs to; another centre knows nothing of it.
  std::weak_ptr<void> tokenCenter_;
};

}  // namespace platform::messaging
