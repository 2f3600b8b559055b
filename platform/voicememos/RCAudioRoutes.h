// Where the recorder's sound goes. This system has no speaker, receiver or headphones: the
// routes are a stand-in list, and the sound stand-in (RCSoundOutput) files what it hears
// under the route it went to.
//
// Contract:
// - availableRoutes(): the setting "AudioRoutes" of "com.orvek.voicememos" (names parted by
//   commas), else "Speaker" and "Receiver"; the first is the system's own route. Read each
//   time, so a route that goes away (headphones out) is gone at once.
// - pickRoute(name): the user's choice; a name not in the list is refused and changes
//   nothing. The choice is followed only while the route is claimed: a plain assertion is
//   held, or one requiring an active audio session is held while the session is active.
//   Otherwise, and when the chosen route is no longer available, sound goes to the system's
//   route.
// - Every change of currentRoute() posts kRCAudioSessionRoutingControllerRouteDidChangeNotification
//   (object: the controller) on the default centre, synchronously, after telling the
//   store's own player (setPlayerRouteHandler), which hears it whoever observes the centre.
// - activateAudioSession() posts kRCAudioSessionRoutingControllerWillActivateAudioSessionNotification
//   before the session is active, so an observer may still claim the route for what plays.
// - Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::voicememos {

inline constexpr const char* kRCAudioSessionRoutingControllerWillActivateAudioSessionNotification =
    "RCAudioSessionRoutingControllerWillActivateAudioSessionNotification";
inline constexpr const char* kRCAudioSessionRoutingControllerRouteDidChangeNotification =
    "RCAudioSessionRoutingControllerRouteDidChangeNotification";

struct RCAudioRoute {
  std::string name;
  // The receiver or a headset: the route button shows it in its own colour.
  bool isHandsetOrHeadphone = false;
  bool operator==(const RCAudioRoute&) const = default;
};

class RCAudioSessionRoutingAssertion {
 public:
  static std::shared_ptr<RCAudioSessionRoutingAssertion> newForegroundAppAssertion();
  static std::shared_ptr<RCAudioSessionRoutingAssertion> newForegroundAppAssertionRequiringActiveAudioSession(bool requiresActive);
  bool requiresActiveAudioSession() const { return requiresActive_; }
  explicit RCAudioSessionRoutingAssertion(bool requiresActive) : requiresActive_(requiresActive) {}

 private:
  bool requiresActive_ = false;
};

class RCAudioSessionRoutingController {
 public:
  static RCAudioSessionRoutingController& sharedRouteController();

  std::vector<RCAudioRoute> availableRoutes() const;
  RCAudioRoute currentRoute() const;
  Status pickRoute(const std::string& name);
  const std::string& pickedRoute() const { return picked_; }

  void addRouteAssertion(const std::shared_ptr<RCAudioSessionRoutingAssertion>& assertion);
  void removeRouteAssertion(const std::shared_ptr<RCAudioSessionRoutingAssertion>& assertion);
  std::size_t assertionCount() const { return assertions_.size(); }
  bool isRouteClaimed() const;

  void activateAudioSession();
  void deactivateAudioSession();
  bool isAudioSessionActive() const { return active_; }

  void setPlayerRouteHandler(std::function<void()> handler) { playerHandler_ = std::move(handler); }

  // Back to no choice, no assertion and an inactive session (tests).
  void reset();

 private:
  template <typename F>
  void changing(F f);

  std::vector<std::shared_ptr<RCAudioSessionRoutingAssertion>> assertions_;
  std::string picked_;
  bool active_ = false;
  std::function<void()> playerHandler_;
};

}  // namespace platform::voicememos
