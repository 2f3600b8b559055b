// What the call interfaces share: placing a view against another's edge or centring it in
// its superview, which interface a call's end asks for, the device-orientation mapping and
// the home screen's lock states.
//
// Contract:
// - The layout operations assume a view in a window (abutting) or with a superview
//   (centring); without one they log the assertion as a fault and answer the identity
//   transform or 0.
// - A call-back interface is asked for by disconnect reasons 5, 14, 15, 17, 22, 23 and 24,
//   never while the phone is locked with a passcode, and for an incoming call only while it
//   was still connecting; a call-failure interface by 14, 17, 22, 23 and 24.
// - The lock tests read the state of "com.orvek.dashmere.lockstate" and
//   "com.orvek.dashmere.passcodeLockedOrBlocked" (not 0 means yes) through a check token
//   registered once per process; a failed registration answers no and is tried again at the
//   next question. They may be asked from any thread.
#pragma once

#include <cstdint>

#include "platform/base/Value.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace dralven {

inline constexpr const char* kPHDashmereLockStateNotification = "com.orvek.dashmere.lockstate";
inline constexpr const char* kPHDashmerePasscodeLockedNotification = "com.orvek.dashmere.passcodeLockedOrBlocked";

// Edges as the platform numbers them.
inline constexpr std::int64_t kPHRectEdgeLeft = 2;
inline constexpr std::int64_t kPHRectEdgeRight = 8;

// The translation that makes `view` touch `other`'s right (edge right) or left (edge left)
// side, in whole points; any other edge answers the identity.
platform::ui::CGAffineTransform PHTransformToAbutToEdge(const platform::ui::UIView& view, std::int64_t edge,
                                                        const platform::ui::UIView& other);
double PHXOriginForCenterOfSuperview(const platform::ui::UIView& view);
double PHYOriginForCenterOfSuperview(const platform::ui::UIView& view);

// What the end of a call tells the interfaces.
struct PHEndedCall {
  std::int64_t disconnectedReason = 0;
  bool incoming = false;
  bool connecting = false;  // never answered

  // From a call as telephonyd sends it ("disconnectReason", "originated", "connected").
  static PHEndedCall fromDictionary(const platform::Dictionary& call);
};

bool PHDisconnectedReasonRequiresCallBackUI(const PHEndedCall& call);
bool PHDisconnectedReasonRequiresCallFailureUI(const PHEndedCall& call);

class PHInCallUIUtilities {
 public:
  // Device orientations 1 to 4 are interface orientations as they stand; anything else
  // (unknown, face up, face down) is portrait.
  static std::int64_t interfaceOrientationForDeviceOrientation(std::int64_t deviceOrientation);
  static bool isDashmereLocked();
  static bool isDashmerePasscodeLocked();
};

}  // namespace dralven
