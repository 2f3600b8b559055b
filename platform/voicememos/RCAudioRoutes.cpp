/*
 * Works out the current route from the settings list, the picked name and whether an assertion
 * claims it. The route itself is not stored, so each question reads the setting again. Picks,
 * assertions and session changes go through changing(), which compares the route before and after
 * and, when it differs, tells the player's handler and then the notification centre. reset()
 * clears the same state without that comparison, so it announces nothing.
 */
#include "platform/voicememos/RCAudioRoutes.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/ui/Notifications.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace platform::voicememos {

std::shared_ptr<RCAudioSessionRoutingAssertion> RCAudioSessionRoutingAssertion::newForegroundAppAssertion() {
  return std::make_shared<RCAudioSessionRoutingAssertion>(false);
}

std::shared_ptr<RCAudioSessionRoutingAssertion> RCAudioSessionRoutingAssertion::newForegroundAppAssertionRequiringActiveAudioSession(bool requiresActive) {
  return std::make_shared<RCAudioSessionRoutingAssertion>(requiresActive);
}

RCAudioSessionRoutingController& RCAudioSessionRoutingController::sharedRouteController() {
  static RCAudioSessionRoutingController controller;
  return controller;
}

std::vector<RCAudioRoute> RCAudioSessionRoutingController::availableRoutes() const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kRCSettingsDomain);
  std::string list = defaults.getAppStringValue("AudioRoutes", kRCSettingsDomain);
  if (list.empty()) list = "Speaker,Receiver";
  std::vector<RCAudioRoute> routes;
  std::size_t start = 0;
  // Runs once more at start == size, which a trailing comma causes; the name is then empty and
  // skipped. "Speaker, Receiver,,Speaker" gives Speaker and Receiver.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    name.erase(0, name.find_first_not_of(' '));
    // For a name of blanks alone the line above erases everything; npos + 1 then wraps to 0, and
    // erasing from 0 in an empty string does nothing.
    name.erase(name.find_last_not_of(' ') + 1);
    const bool seen = std::any_of(routes.begin(), routes.end(), [&](const RCAudioRoute& r) { return r.name == name; });
    if (!name.empty() && !seen) routes.push_back({name, name == "Receiver" || name.find("Headphones") != std::string::npos});
    start = end + 1;
  }
  // A setting of commas and blanks alone ends here; currentRoute() calls front() and needs at
  // least one route.
  if (routes.empty()) routes.push_back({"Speaker", false});
  return routes;
}

bool RCAudioSessionRoutingController::isRouteClaimed() const {
  return std::any_of(assertions_.begin(), assertions_.end(), [this](const auto& a) { return !a->requiresActiveAudioSession() || active_; });
}

RCAudioRoute RCAudioSessionRoutingController::currentRoute() const {
  const auto routes = availableRoutes();
  // picked_ is kept while it cannot be followed, so the choice takes effect again once the claim
  // or the route is back.
  if (isRouteClaimed() && !picked_.empty())
    for (const auto& r : routes)
      if (r.name == picked_) return r;
  return routes.front();
}

template <typename F>
void RCAudioSessionRoutingController::changing(F f) {
  const auto before = currentRoute();
  f();
  if (currentRoute() == before) return;
  if (playerHandler_) playerHandler_();
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kRCAudioSessionRoutingControllerRouteDidChangeNotification, this);
}

Status RCAudioSessionRoutingController::pickRoute(const std::string& name) {
  const auto routes = availableRoutes();
  if (std::none_of(routes.begin(), routes.end(), [&](const RCAudioRoute& r) { return r.name == name; }))
    return RCError(kRCErrorNoSuchRoute, "There is no audio route of that name");
  changing([&] { picked_ = name; });
  return platform::ok();
}

void RCAudioSessionRoutingController::addRouteAssertion(const std::shared_ptr<RCAudioSessionRoutingAssertion>& assertion) {
  if (!assertion || std::find(assertions_.begin(), assertions_.end(), assertion) != assertions_.end()) return;
  changing([&] { assertions_.push_back(assertion); });
}

void RCAudioSessionRoutingController::removeRouteAssertion(const std::shared_ptr<RCAudioSessionRoutingAssertion>& assertion) {
  changing([&] { assertions_.erase(std::remove(assertions_.begin(), assertions_.end(), assertion), assertions_.end()); });
}

void RCAudioSessionRoutingController::activateAudioSession() {
  if (active_) return;
  // With active_ still false, an assertion that an observer adds here and that requires an active
  // session moves no route yet; the change is then announced once, by changing() below.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kRCAudioSessionRoutingControllerWillActivateAudioSessionNotification, this);
  changing([&] { active_ = true; });
}

void RCAudioSessionRoutingController::deactivateAudioSession() {
  changing([&] { active_ = false; });
}

void RCAudioSessionRoutingController::reset() {
  assertions_.clear();
  picked_.clear();
  active_ = false;
}

}  // namespace platform::voicememos
