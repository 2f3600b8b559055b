// Restoration breadcrumbs: where the user is, as the chain of steps from the tab bar down to
// the screen on top, kept in a tree so that a tab the user comes back to keeps the way into
// it; saved with the interface state, replayed at the next launch or from a user activity,
// and published for search under the titles of the screens visited.
//
// Contract:
// - A chain alternates a responder's change dictionary and the transition to the next
//   responder, starting with the tab bar's change (empty); the tab bar's transition is
//   {"_TabBarSetTabActivityKey": tab index}. A chain of the current path ends with the
//   change of the responder that reported last.
// - A change report clears what lay beyond that responder; a transition to a responder
//   reached before from the same one comes back with that responder's own breadcrumbs.
// - Recording happens only while recordActivities is on.
// - The saved state is {"_UserActivityVersionKey": 700, "_UserActivityBreadcrumbArrayKey":
//   chain}; another version, or a chain that is not an array of dictionaries, is ignored
//   (logged, with the breadcrumbs themselves private), and so is a step a responder
//   refuses: the replay stops there and what was restored so far stays.
// - A user activity gives a search entry ("MainTab": "DashboardTab", "RaveruRataTab",
//   "SourcesTab" or "MedicalIDTab", with "Calendar", "DisplayCategory", "DisplayType"), or
//   its chain under "_ActivityBreadcrumbKey"; an unknown tab name restores nothing.
// - Each title is published for search once (with the chain of that moment) until the
//   next replay.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIStateRestoration.h"

namespace viduva {

class QMUserActivityResponder {
 public:
  virtual ~QMUserActivityResponder() = default;
  virtual void applyChangeActivity(const platform::Dictionary&) {}
  // The responder of the next level; the shared empty responder when the dictionary names
  // no step of this one; none when the step failed.
  virtual QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary&) { return nullptr; }
};

// Takes every change and step and does nothing, so that a replay reaching it runs out
// harmlessly. One per process.
class QMEmptyUserActivityResponder : public QMUserActivityResponder {
 public:
  static QMEmptyUserActivityResponder* emptyUserActivityResponder();
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary&) override { return this; }
};
// `object` as a responder, else the shared empty responder.
template <typename T>
QMUserActivityResponder* QMAsUserActivityResponder(T* object) {
  auto* responder = dynamic_cast<QMUserActivityResponder*>(object);
  return responder ? responder : QMEmptyUserActivityResponder::emptyUserActivityResponder();
}

inline constexpr const char* kTabBarSetTabActivityKey = "_TabBarSetTabActivityKey";
inline constexpr const char* kUserActivityVersionKey = "_UserActivityVersionKey";
inline constexpr const char* kUserActivityBreadcrumbArrayKey = "_UserActivityBreadcrumbArrayKey";
inline constexpr const char* kActivityBreadcrumbKey = "_ActivityBreadcrumbKey";
inline constexpr const char* kQMHealthAppActivityType = "com.orvek.Viduva.activity";
inline constexpr std::int64_t kUserActivityVersion = 700;

// A user activity published for search.
struct QMSearchActivity {
  platform::ui::NSUserActivity activity;
  std::string title;
  std::vector<std::string> keywords;
  bool eligibleForSearch = false, eligibleForHandoff = false, eligibleForPublicIndexing = false;
};

class QMUserActivityManager {
 public:
  QMUserActivityManager();
  ~QMUserActivityManager();
  void setRootViewController(QMUserActivityResponder* root);
  bool recordActivities = true;
  // `responder` is on screen; with a title it is also published for search.
  void changeActivityForResponder(QMUserActivityResponder* responder, const std::optional<platform::Dictionary>& change,
                                  const std::optional<std::string>& title = std::nullopt,
                                  const std::vector<std::string>& keywords = {});
  // `from` moved on to `to` by the step `transition`.
  void transitionActivityForResponder(QMUserActivityResponder* from, QMUserActivityResponder* to,
                                      const platform::Dictionary& transition);
  // The chain of the current path.
  platform::Array breadcrumbs() const;
  const std::map<std::string, QMSearchActivity>& indexedActivities() const { return indexed_; }
  // The activity made current last (none before the first title).
  const std::optional<QMSearchActivity>& currentActivity() const { return current_; }
  std::function<void()> onChange;  // after each recorded change

  void encodeRestorableStateWithCoder(platform::ui::UIStateRestorationCoder& coder) const;
  // True when the saved chain was replayed (all or a checked prefix of it).
  bool decodeRestorableStateWithCoder(const platform::ui::UIStateRestorationCoder& coder);
  bool restoreFromUserActivity(const platform::ui::NSUserActivity& activity);
  // The chain of a search entry's user information (none for an unknown tab name).
  std::optional<platform::Array> searchEntryBreadcrumbs(const platform::Dictionary& userInfo) const;
  // The chain from the tab bar down the levels a search entry names (its tab, then each
  // level's locator), which only the app's screens know: the app hands it in.
  std::function<platform::Array(const std::vector<std::int64_t>& locators)> levelBreadcrumbs;

 private:
  class Node;
  bool replay(platform::Value chain);
  void resetActivities();
  void setCurrentNodeToResponder(QMUserActivityResponder* responder);
  void publish(const std::string& title, const std::vector<std::string>& keywords);
  void publishPendingTitle();
  QMUserActivityResponder* root_ = nullptr;
  std::unique_ptr<Node> top_;
  Node* current_node_ = nullptr;
  std::map<std::string, QMSearchActivity> indexed_;
  std::optional<QMSearchActivity> current_;
  std::map<QMUserActivityResponder*, std::pair<std::string, std::vector<std::string>>> pendingTitles_;
};

}  // namespace viduva
