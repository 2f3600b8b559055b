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
// - Messaging a call's other party: a call of the phone's own telephony (the system
//   provider) may always be messaged, with a text of the user's too. A call of an app's
//   provider may be messaged when the app carries an extension serving "INSendMessageIntent"
//   (looked up at most once a call, as long as it lives: the answer, found or not, is kept
//   for it); with a text of the user's when the app takes that intent as a user activity.
//   The lookup waits for the catalogue's answer at most kPHSendMessageExtensionLookupTimeout
//   seconds: no answer by then is an error in the log and no extension. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appcatalog/NSExtensionMatching.h"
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

inline constexpr const char* kPHSendMessageIntent = "INSendMessageIntent";
inline constexpr double kPHSendMessageExtensionLookupTimeout = 2;

// Who carries a call: the phone's own telephony (the system provider) or an app.
struct PHCallProvider {
  std::string identifier;
  bool isSystemProvider = false;
  // The providing app's identifier and bundle folder; no folder when no such app is
  // installed.
  std::string bundleIdentifier;
  std::optional<std::filesystem::path> bundleURL;

  // The phone's own telephony for its identifiers, else the installed app of that one.
  static PHCallProvider withIdentifier(const std::string& identifier);
};

// What the end of a call tells the interfaces.
struct PHEndedCall {
  PHEndedCall() = default;
  PHEndedCall(std::int64_t reason, bool isIncoming, bool isConnecting)
      : disconnectedReason(reason), incoming(isIncoming), connecting(isConnecting) {}

  std::int64_t disconnectedReason = 0;
  bool incoming = false;
  bool connecting = false;  // never answered
  PHCallProvider provider;
  bool needsManualInCallSounds = false;
  bool endpointOnCurrentDevice = true;

  // From a call as telephonyd sends it ("disconnectReason", "originated", "connected",
  // "provider").
  static PHEndedCall fromDictionary(const platform::Dictionary& call);
};

bool PHDisconnectedReasonRequiresCallBackUI(const PHEndedCall& call);
bool PHDisconnectedReasonRequiresCallFailureUI(const PHEndedCall& call);
bool PHShouldPlayInCallSounds(const PHEndedCall& call);
bool PHHasSendMessageCapability(const std::shared_ptr<const PHEndedCall>& call);
bool PHSupportsSendMessageIntent(const PHEndedCall& call);
bool PHHasSendCustomMessageCapability(const PHEndedCall& call);
std::optional<platform::appcatalog::NSExtension> PHSendMessageIntentExtension(const std::shared_ptr<const PHEndedCall>& call);
// What asks the catalogue (NSExtensionBeginMatching unless replaced; none puts it back), so
// a test can hold the answer back.
using PHExtensionMatcher = std::function<void(const platform::Dictionary&,
                                              std::function<void(platform::Result<std::vector<platform::appcatalog::NSExtension>>)>)>;
void PHSetExtensionMatcher(PHExtensionMatcher matcher);

class PHInCallUIUtilities {
 public:
  // Device orientations 1 to 4 are interface orientations as they stand; anything else
  // (unknown, face up, face down) is portrait.
  static std::int64_t interfaceOrientationForDeviceOrientation(std::int64_t deviceOrientation);
  static bool isDashmereLocked();
  static bool isDashmerePasscodeLocked();
};

}  // namespace dralven
