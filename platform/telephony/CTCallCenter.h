// The telephony service's call state: the calls and video calls in progress, and the
// notifications posted when any of them changes status.
//
// Contract:
// - The counts come from the device settings of the domain "com.orvek.Telephony":
//   "CallsInProgress" and "VideoCallsInProgress" (integers; absent: 0), read afresh on
//   every call. Whatever changes them posts the matching notification (postCallStatus-
//   Changed / postVideoCallStatusChanged), as the service does when a call starts or ends.
// - touch() makes the service track calls for this process; it only marks that it did.
#pragma once

#include <cstdint>

namespace platform::telephony {

inline constexpr const char* kCTCallStatusChangeNotification = "com.orvek.telephony.CallStatusChange";
inline constexpr const char* kCTVideoCallStatusChangeNotification = "com.orvek.telephony.VideoCallStatusChange";

class CTCallCenter {
 public:
  static CTCallCenter& sharedCenter();
  void touch() { tracking_ = true; }
  bool isTracking() const { return tracking_; }
  std::int64_t callsInProgress() const;
  std::int64_t videoCallsInProgress() const;

  // Sets the counts (a test, or the demo) and posts the notifications.
  static void setCallsInProgress(std::int64_t calls);
  static void setVideoCallsInProgress(std::int64_t calls);

 private:
  bool tracking_ = false;
};

}  // namespace platform::telephony
