/*
 * Keeps the chain of breadcrumbs that leads to the current screen, and plays a saved chain back.
 * chain_ holds the steps and levels_ the responder each step led to, so the two have the same
 * length and start at the root. Live changes and transitions edit them while recordActivities is
 * on; saved state and user activities go through replay, which rebuilds both.
 */
#include "apps/Viduva/app/QMUserActivityManager.h"

#include "platform/log/Log.h"

namespace viduva {

using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& activityLog() { return platform::log::Logger::get("com.orvek.Viduva", "restoration"); }

}  // namespace

void QMUserActivityManager::changeActivityForResponder(QMUserActivityResponder* responder, const Dictionary& change) {
  if (!recordActivities) return;
  if (responder != root_) return;
  chain_ = platform::Array{Value(change)};
  levels_ = {root_};
  if (onChange) onChange();
}

// Finds the level of `from`, cuts everything deeper and adds the new step. With levels root, A, B,
// a transition from A to C leaves root, A, C. A `from` that is not in the chain is ignored unless
// it is the root, which starts a new chain with an empty change.
void QMUserActivityManager::transitionActivityForResponder(QMUserActivityResponder* from, QMUserActivityResponder* to,
                                                           const Dictionary& transition) {
  if (!recordActivities) return;
  std::size_t level = 0;
  for (; level < levels_.size(); ++level)
    if (levels_[level] == from) break;
  if (level == levels_.size()) {
    if (from != root_) return;
    chain_ = platform::Array{Value(Dictionary{})};
    levels_ = {root_};
    level = 0;
  }
  // What lay deeper than `from` is left behind.
  chain_.resize(level + 1);
  levels_.resize(level + 1);
  chain_.push_back(Value(transition));
  levels_.push_back(to);
  if (onChange) onChange();
}

void QMUserActivityManager::encodeRestorableStateWithCoder(platform::ui::UIStateRestorationCoder& coder) const {
  coder.encodeObject(kUserActivityVersionKey, Value(kUserActivityVersion));
  coder.encodeObject(kUserActivityBreadcrumbArrayKey, Value(chain_));
}

bool QMUserActivityManager::decodeRestorableStateWithCoder(const platform::ui::UIStateRestorationCoder& coder) {
  const Value& version = coder.decodeObject(kUserActivityVersionKey);
  if (!version.isInteger() || version.int64Value() != kUserActivityVersion) {
    activityLog().error("Saved interface state of version %{public}@ ignored", version.description());
    return false;
  }
  return replay(coder.decodeObject(kUserActivityBreadcrumbArrayKey));
}

// A full chain wins over a tab name. A name becomes a two-step chain: "SourcesTab" gives {} and
// the step to index 2. These numbers are positions in the tab bar, not the identifiers
// QMIndexForTab takes.
bool QMUserActivityManager::restoreFromUserActivity(const platform::ui::NSUserActivity& activity) {
  const Value& chain = activity.userInfo[kActivityBreadcrumbKey];
  if (!chain.isNull()) return replay(chain);
  const Value& tab = activity.userInfo["MainTab"];
  if (tab.isString()) {
    static const std::pair<const char*, std::int64_t> kTabs[] = {
        {"DashboardTab", 0}, {"RaveruRataTab", 1}, {"SourcesTab", 2}, {"MedicalIDTab", 3}};
    for (const auto& [name, index] : kTabs) {
      if (tab.stringValue() == name)
        return replay(Value(platform::Array{Value(Dictionary{}), Value(Dictionary{{kTabBarSetTabActivityKey, Value(index)}})}));
    }
    activityLog().error("A user activity names the tab %@, which is not one of this app's", tab.description());
  }
  return false;
}

// All steps are checked to be dictionaries before the first is applied, so a malformed chain
// changes nothing. Later refusals do not undo anything: if the third of three steps is refused,
// the first two stay applied and recorded, onChange still runs, and the result is false.
bool QMUserActivityManager::replay(const Value& chain) {
  const platform::Array* steps = chain.asArray();
  if (!steps || steps->empty() || !root_) {
    activityLog().error("Breadcrumbs that are not a chain ignored: %@", chain.description());
    return false;
  }
  for (const Value& step : *steps) {
    if (!step.isDictionary()) {
      activityLog().error("Breadcrumbs that are not a chain ignored: %@", chain.description());
      return false;
    }
  }
  const bool recording = recordActivities;
  recordActivities = false;  // the replay records its own steps afresh below
  root_->applyChangeActivity(*(*steps)[0].asDictionary());
  QMUserActivityResponder* responder = root_;
  std::vector<QMUserActivityResponder*> levels{root_};
  platform::Array restored{(*steps)[0]};
  bool whole = true;
  for (std::size_t i = 1; i < steps->size() && responder; ++i) {
    QMUserActivityResponder* next = responder->applyTransitionActivity(*(*steps)[i].asDictionary());
    if (!next) {
      activityLog().error("Transition failed for breadcrumb: %@ in chain %@", (*steps)[i].description(), chain.description());
      whole = false;
      break;
    }
    restored.push_back((*steps)[i]);
    levels.push_back(next);
    responder = next;
  }
  recordActivities = recording;
  // The chain is what was restored: a refused step and those after it are gone.
  chain_ = std::move(restored);
  levels_ = std::move(levels);
  if (onChange) onChange();
  return whole;
}

}  // namespace viduva
