// Restoration breadcrumbs: the chain of state changes that leads from the tab bar to the
// screen the user is on, recorded as the user moves, saved with the interface state and
// replayed at the next launch or from a continued user activity.
//
// Contract:
// - A chain is an array of dictionaries: the tab bar's change (empty), its transition
//   {"_TabBarSetTabActivityKey": tab index}, then deeper screens' transitions.
// - Recording happens only while recordActivities is on.
// - The saved state is {"_UserActivityVersionKey": 700, "_UserActivityBreadcrumbArrayKey":
//   chain}; another version, or a chain that is not an array of dictionaries, is ignored
//   (logged, with the breadcrumbs themselves private), and so is a step a responder
//   refuses: the replay stops there and what was restored so far stays.
// - A continued activity gives its chain under "_ActivityBreadcrumbKey", or a search
//   entry's "MainTab" name ("DashboardTab", "RaveruRataTab", "SourcesTab",
//   "MedicalIDTab"); an unknown name restores nothing.
#pragma once

#include <functional>
#include <memory>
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
  // The responder of the next level, or none when the step does not apply.
  virtual QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary&) { return nullptr; }
};

inline constexpr const char* kTabBarSetTabActivityKey = "_TabBarSetTabActivityKey";
inline constexpr const char* kUserActivityVersionKey = "_UserActivityVersionKey";
inline constexpr const char* kUserActivityBreadcrumbArrayKey = "_UserActivityBreadcrumbArrayKey";
inline constexpr const char* kActivityBreadcrumbKey = "_ActivityBreadcrumbKey";
inline constexpr std::int64_t kUserActivityVersion = 700;

class QMUserActivityManager {
 public:
  void setRootViewController(QMUserActivityResponder* root) { root_ = root; }
  bool recordActivities = false;
  // The tab bar's own change (resets the chain to its first level).
  void changeActivityForResponder(QMUserActivityResponder* responder, const platform::Dictionary& change);
  // A move from `from` (a level of the chain) to a new level.
  void transitionActivityForResponder(QMUserActivityResponder* from, QMUserActivityResponder* to,
                                      const platform::Dictionary& transition);
  const platform::Array& breadcrumbs() const { return chain_; }
  std::function<void()> onChange;  // after each recorded change

  void encodeRestorableStateWithCoder(platform::ui::UIStateRestorationCoder& coder) const;
  // True when the saved chain was replayed (all or a checked prefix of it).
  bool decodeRestorableStateWithCoder(const platform::ui::UIStateRestorationCoder& coder);
  bool restoreFromUserActivity(const platform::ui::NSUserActivity& activity);

 private:
  bool replay(const platform::Value& chain);
  QMUserActivityResponder* root_ = nullptr;
  platform::Array chain_;
  std::vector<QMUserActivityResponder*> levels_;
};

}  // namespace viduva
