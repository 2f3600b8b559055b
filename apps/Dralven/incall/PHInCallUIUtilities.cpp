/*
 * Decides how the call screens place their views and what a finished call offers: a call-back or
 * failure interface, sounds, or a message to the other party. A telephonyd dictionary becomes a
 * PHEndedCall whose provider is resolved once, and the capability tests then branch on that
 * provider, the system one passing without a search. An app's provider leads to an extension
 * lookup that blocks for a bounded time and leaves its answer in a process-wide map keyed by the
 * call's ownership. The call-back decision also reads the passcode state, through a LockState that
 * registers its check token on first use.
 */
#include "apps/Dralven/incall/PHInCallUIUtilities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUDialRequest.h"

namespace dralven {

namespace ui = platform::ui;
namespace appcatalog = platform::appcatalog;
namespace tel = platform::telephony;

namespace {

// Only logs: execution goes on after it, so each caller must return its own fallback straight
// away.
void assertionFailed(const char* what) { PHDefaultLog().fault("** Assertion failure: %{public}@", std::string(what)); }

}  // namespace

ui::CGAffineTransform PHTransformToAbutToEdge(const ui::UIView& view, std::int64_t edge, const ui::UIView& other) {
  if (other.window() == nullptr) {
    assertionFailed("The window must not be nil to abut views within it.");
    return ui::CGAffineTransform::identity();
  }
  // Left (2) and right (8) are plain values here, not a mask: a combination such as 10 matches
  // neither and gives the identity.
  if (edge != kPHRectEdgeRight && edge != kPHRectEdgeLeft) return ui::CGAffineTransform::identity();
  const ui::CGRect mine = view.frame();
  const ui::CGRect theirs = other.frame();
  // Both edges are taken in the receiver's coordinate space, as the call interfaces lay
  // their views out side by side in one container.
  const ui::CGPoint own = edge == kPHRectEdgeRight ? ui::CGPoint{mine.origin.x, mine.origin.y}
                                                   : ui::CGPoint{mine.origin.x + mine.size.width, mine.origin.y};
  const ui::CGPoint target = edge == kPHRectEdgeRight ? ui::CGPoint{theirs.origin.x + theirs.size.width, theirs.origin.y}
                                                      : ui::CGPoint{theirs.origin.x, theirs.origin.y};
  // Both points pass through the same conversion, so only their distance matters. With this view
  // at x 10, width 50, and the other at x 100, width 80, in an unscaled container, edge right
  // moves 10 to 180, a shift of 170, and edge left moves the right side 60 to 100, a shift of 40.
  const ui::CGPoint ownInWindow = view.convertPointToView(own, nullptr);
  const ui::CGPoint targetInWindow = view.convertPointToView(target, nullptr);
  return ui::CGAffineTransform::makeTranslation(std::round(targetInWindow.x - ownInWindow.x), 0);
}

double PHXOriginForCenterOfSuperview(const ui::UIView& view) {
  if (view.superview() == nullptr) {
    assertionFailed("xOriginForCenterOfSuperview - there is no superview");
    return 0;
  }
  // Rounded down so the origin falls on a whole point: a 100 wide view in a 375 wide superview
  // gives 187.5 - 50 = 137.5, hence 137. A view wider than its superview gets a negative origin.
  return std::floor(view.superview()->bounds().size.width / 2 - view.bounds().size.width / 2);
}

double PHYOriginForCenterOfSuperview(const ui::UIView& view) {
  if (view.superview() == nullptr) {
    assertionFailed("yOriginForCenterOfSuperview - there is no superview");
    return 0;
  }
  return std::floor(view.superview()->bounds().size.height / 2 - view.bounds().size.height / 2);
}

// Fills only what the dictionary carries. needsManualInCallSounds stays false and
// endpointOnCurrentDevice stays true, so PHShouldPlayInCallSounds answers no for the result until
// someone sets the first flag.
PHEndedCall PHEndedCall::fromDictionary(const platform::Dictionary& call) {
  PHEndedCall ended;
  ended.disconnectedReason = call.get("disconnectReason").int64Value();
  ended.incoming = !call.get("originated").boolValue();
  // "connected" is read as a number, and 0 stands for a call that was never answered.
  ended.connecting = call.get("connected").doubleValue() == 0;
  ended.provider = PHCallProvider::withIdentifier(call.get("provider").stringValue());
  return ended;
}

PHCallProvider PHCallProvider::withIdentifier(const std::string& identifier) {
  PHCallProvider provider;
  provider.identifier = identifier;
  // Voicemail counts as the phone's own telephony too. Both return before the bundle fields are
  // filled, so a system provider has an empty bundleIdentifier and no bundleURL.
  if (identifier == tel::kTUTelephonyProviderIdentifier || identifier == tel::kTUVoicemailProviderIdentifier) {
    provider.isSystemProvider = true;
    return provider;
  }
  provider.bundleIdentifier = identifier;
  // The identifier is kept as given, but the catalogue is asked only for one that passes the
  // bundle identifier check. Otherwise bundleURL stays unset, which later stops the extension
  // lookup before it starts.
  if (!identifier.empty() && appcatalog::isSafeBundleIdentifier(identifier)) {
    if (auto app = appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(identifier)) provider.bundleURL = app->bundleURL;
  }
  return provider;
}

bool PHShouldPlayInCallSounds(const PHEndedCall& call) { return call.needsManualInCallSounds && call.endpointOnCurrentDevice; }

bool PHHasSendMessageCapability(const std::shared_ptr<const PHEndedCall>& call) {
  if (!call) return false;
  // The order matters: the system provider is answered at once, while the lookup on the right may
  // hold the caller up to its time-out the first time a call is asked about.
  return call->provider.isSystemProvider || PHSendMessageIntentExtension(call).has_value();
}

bool PHHasSendCustomMessageCapability(const PHEndedCall& call) {
  return call.provider.isSystemProvider || PHSupportsSendMessageIntent(call);
}

bool PHSupportsSendMessageIntent(const PHEndedCall& call) {
  for (const auto& app : appcatalog::applicationsForUserActivityType(kPHSendMessageIntent)) {
    PHDefaultLog().log("application %@", app.bundleIdentifier);
    // The empty test keeps a provider without a bundle identifier, the system provider among them,
    // from matching an application whose identifier is empty as well.
    if (!call.provider.bundleIdentifier.empty() && app.bundleIdentifier == call.provider.bundleIdentifier) return true;
  }
  return false;
}

namespace {

using CallKey = std::weak_ptr<const PHEndedCall>;

// The calls looked up and what was found for each, for as long as each call lives.
std::map<CallKey, std::optional<appcatalog::NSExtension>, std::owner_less<CallKey>>& sendMessageExtensions() {
  // Allocated once and never freed, so the map stays usable while other statics are destroyed at
  // exit. owner_less compares ownership rather than the pointer, so a key keeps its place in the
  // order even after its call has gone.
  static auto* found = new std::map<CallKey, std::optional<appcatalog::NSExtension>, std::owner_less<CallKey>>();
  return *found;
}

// The catalogue's answer, which may come after the caller stopped waiting for it.
struct PendingLookup {
  // Guards done and result, which the matcher's callback writes and the waiting caller reads.
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  platform::Result<std::vector<appcatalog::NSExtension>> result = std::vector<appcatalog::NSExtension>{};
};

// Holds an empty function until a matcher is set, and the lookup takes that emptiness as the
// request for the catalogue's own matching.
PHExtensionMatcher& extensionMatcher() {
  static auto* matcher = new PHExtensionMatcher();
  return *matcher;
}

}  // namespace

void PHSetExtensionMatcher(PHExtensionMatcher matcher) { extensionMatcher() = std::move(matcher); }

std::optional<appcatalog::NSExtension> PHSendMessageIntentExtension(const std::shared_ptr<const PHEndedCall>& call) {
  // These cases return without an entry in the map, so nothing is remembered for a call whose
  // provider has no installed app.
  if (!call || call->provider.isSystemProvider || !call->provider.bundleURL) return std::nullopt;
  auto& found = sendMessageExtensions();
  // Entries of calls that have ended their life are dropped at each new question, which keeps the
  // map from growing with the number of calls.
  std::erase_if(found, [](const auto& entry) { return entry.first.expired(); });
  if (auto known = found.find(call); known != found.end()) return known->second;
  // The entry exists, with no extension, before the search starts. A time-out or an error leaves
  // it so, and later questions about this call get that answer instead of waiting again. The
  // reference stays valid because a map does not move its elements.
  auto& stored = found[call];
  auto attributes = appcatalog::NSExtensionAttributesForIntent(kPHSendMessageIntent);
  attributes.set(appcatalog::kNSExtensionContainingAppKey, platform::Value(call->provider.bundleURL->string()));
  PHDefaultLog().log("Looking up send message intent extension using attributes: %@", platform::Value(attributes).description());
  auto pending = std::make_shared<PendingLookup>();
  auto match = extensionMatcher() ? extensionMatcher() : PHExtensionMatcher(appcatalog::NSExtensionBeginMatching);
  // The callback owns a share of the pending state, so an answer after the time-out still writes
  // to live memory. Such a late answer is not copied into the map.
  match(attributes, [pending](platform::Result<std::vector<appcatalog::NSExtension>> result) {
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->result = std::move(result);
    pending->done = true;
    pending->answered.notify_all();
  });
  // Locked only after the matcher has returned: one that answers at once on this thread takes the
  // same mutex in its callback and would deadlock otherwise. The done flag lets the wait end
  // immediately in that case, and keeps a spurious wake-up from passing for an answer.
  std::unique_lock<std::mutex> lock(pending->mutex);
  // The caller is the main thread: a lost answer must not hang it.
  if (!pending->answered.wait_for(lock, std::chrono::duration<double>(kPHSendMessageExtensionLookupTimeout), [&] { return pending->done; })) {
    PHDefaultLog().error("Error retrieving extensions: %@", std::string("no answer within the time-out"));
  } else if (!pending->result.ok()) {
    PHDefaultLog().error("Error retrieving extensions: %@", pending->result.error().description());
  } else if (!pending->result->empty()) {
    // Only the first match is used when the app carries several.
    stored = pending->result->front();
  }
  PHDefaultLog().log("Found send message intent extension %@ for call %@", stored ? stored->identifier : std::string("(null)"),
                     call->provider.identifier);
  return stored;
}

namespace {

template <std::size_t N>
bool contains(const std::array<std::int64_t, N>& reasons, std::int64_t reason) {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// The failure reasons are a subset of the call-back ones: 5 and 15 can ask for a call back but
// never for the failure interface.
constexpr std::array<std::int64_t, 7> kCallBackReasons{5, 14, 15, 17, 22, 23, 24};
constexpr std::array<std::int64_t, 5> kCallFailureReasons{14, 17, 22, 23, 24};

// A check token for one name, registered at the first question that succeeds. Tokens
// belong to the centre that made them, so a replaced centre (a test's) gets a new one.
class LockState {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object, as a string constant does.
  explicit LockState(const char* name) : name_(name) {}
  bool isSet() {
    std::lock_guard lock(mutex_);
    const auto center = platform::notify::currentCenter();
    // Registers at the first question, after a failed registration, and when the current centre is
    // no longer the one that issued the token. The weak pointer does not keep an old centre alive.
    if (token_ == platform::notify::kInvalidToken || center_.lock() != center) {
      const auto registration = center->registerCheck(name_);
      if (!registration.ok()) {
        // Clearing the token makes the next question register again rather than read with one from
        // a former centre.
        token_ = platform::notify::kInvalidToken;
        return false;
      }
      token_ = registration.token;
      center_ = center;
    }
    const auto state = center->getState(token_);
    return state.ok() && state.state != 0;
  }

 private:
  const char* name_;
  std::mutex mutex_;
  std::weak_ptr<platform::notify::Center> center_;
  platform::notify::Token token_ = platform::notify::kInvalidToken;
};

}  // namespace

bool PHDisconnectedReasonRequiresCallBackUI(const PHEndedCall& call) {
  if (!contains(kCallBackReasons, call.disconnectedReason)) return false;
  // An incoming call that was answered gets no call-back interface: reason 14 with incoming true
  // and connecting false stops here, while the same reason on an outgoing call goes on to the
  // passcode test.
  if (call.incoming && !call.connecting) return false;
  return !PHInCallUIUtilities::isDashmerePasscodeLocked();
}

bool PHDisconnectedReasonRequiresCallFailureUI(const PHEndedCall& call) {
  return contains(kCallFailureReasons, call.disconnectedReason);
}

std::int64_t PHInCallUIUtilities::interfaceOrientationForDeviceOrientation(std::int64_t deviceOrientation) {
  // Landscape 3 stays 3, while 0, 5 and 6 all become 1.
  return deviceOrientation >= 1 && deviceOrientation <= 4 ? deviceOrientation : 1;
}

bool PHInCallUIUtilities::isDashmereLocked() {
  // The static is built at the first question and shared by later ones, so the token survives
  // between calls.
  static LockState state(kPHDashmereLockStateNotification);
  return state.isSet();
}

bool PHInCallUIUtilities::isDashmerePasscodeLocked() {
  static LockState state(kPHDashmerePasscodeLockedNotification);
  return state.isSet();
}

}  // namespace dralven
