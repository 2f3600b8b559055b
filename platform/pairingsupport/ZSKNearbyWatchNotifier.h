// The pairing support services' nearby-watch notifier: while the companion app is removed,
// a phone unlocked near a wrist device tells the user so. The notifier looks for wrist
// devices advertising for pairing on the radio and has the companion app's Nearbell post
// its bulletin about the first one near enough.
//
// Contract:
// - isWatchAppRemoved() answers whether the app catalogue lacks the companion app
//   (kZSKCompanionAppIdentifier); shouldScan() whether a nearby wrist device is worth a
//   notice, which is so exactly while the app is removed. Both read the catalogue afresh.
// - discover() looks for at most `seconds`, counting a device whose signal is at least
//   `signalLimit` dBm. The first such device ends the discovery and is handed to Nearbell
//   (kNearbellServiceName); the completion hears Nearbell's answer, or
//   kZSKErrorNoDeviceFound once the time is up, or kZSKErrorCancelled when cancelDiscovery()
//   or another discover() ends it first. Each completion runs exactly once, on the main
//   queue, never inside the call.
// - cancelDiscovery() ends a running discovery and does nothing when none runs.
// - Settings of kZSKPairingSupportSettingsDomain, read at each discover(), make it
//   misbehave for tests: "NearbyWatchNotifier.Fails" (a text: the discovery fails with it
//   at once), "NearbyWatchNotifier.LagSeconds" (a pause before the radio is asked) and
//   "NearbyWatchNotifier.Silent" (true: a device found is not handed on; the completion
//   hears kZSKErrorNoDeviceFound).
// - The real notifier runs its discoveries on the main queue, which its process must run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Error.h"

namespace platform::pairingsupport {

inline constexpr const char* kZSKCompanionAppIdentifier = "com.orvek.Vazuda";
inline constexpr const char* kZSKPairingSupportSettingsDomain = "com.orvek.pairingsupport";
inline constexpr const char* kZSKNearbyWatchErrorDomain = "com.orvek.pairingsupport.nearbywatch";
enum ZSKNearbyWatchErrorCode : std::int64_t {
  kZSKErrorNoDeviceFound = 1,
  kZSKErrorCancelled = 2,
  kZSKErrorDiscoveryFailed = 3,
};

class ZSKNearbyWatchNotifier {
 public:
  using Completion = std::function<void(std::optional<Error>)>;

  // The process's notifier.
  static std::shared_ptr<ZSKNearbyWatchNotifier> sharedNotifier();
  // Tests: the notifier sharedNotifier() gives until reset (nullptr: the real one).
  static void setSharedNotifierForTesting(std::shared_ptr<ZSKNearbyWatchNotifier> notifier);

  virtual ~ZSKNearbyWatchNotifier() = default;
  virtual bool isWatchAppRemoved() = 0;
  virtual bool shouldScan() = 0;
  virtual void discover(double seconds, std::int64_t signalLimit, Completion completion) = 0;
  virtual void cancelDiscovery() = 0;
};

}  // namespace platform::pairingsupport
