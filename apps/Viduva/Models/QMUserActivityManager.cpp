/*
 * Records the user's way through the screens as a tree of nodes, one per responder reached, and
 * turns the path from the root to the current node into a chain of dictionaries to save, publish
 * or replay. Reports walk down from top_ and set current_node_, a plain pointer into the tree that
 * top_ owns, null when the reported responder is not on the path. Saving and publishing read the
 * chain through breadcrumbs(); both ways of restoring end in replay(), which grows the tree anew.
 * The root has to be set first: without it reports are ignored and replays refused.
 */
#include "apps/Viduva/Models/QMUserActivityManager.h"

#include "platform/log/Log.h"

namespace viduva {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& activityLog() { return platform::log::Logger::get("com.orvek.Viduva", "restoration"); }

// The tab bar's index of each search entry's tab name.
const std::map<std::string, std::int64_t>& tabNames() {
  static const std::map<std::string, std::int64_t> names{
      {"DashboardTab", 0}, {"RaveruRataTab", 1}, {"SourcesTab", 2}, {"MedicalIDTab", 3}};
  return names;
}

constexpr std::int64_t kDataTabIndex = 1;

}  // namespace

QMEmptyUserActivityResponder* QMEmptyUserActivityResponder::emptyUserActivityResponder() {
  // Allocated once and not deleted, so the pointer stays valid for as long as the process runs,
  // static destructors included.
  static QMEmptyUserActivityResponder* const empty = new QMEmptyUserActivityResponder;
  return empty;
}

// One responder on a way the user took, with its own change and, for each responder reached
// from it since its breadcrumbs were last cleared, that responder's node. Responders are
// compared, never called, through a node.
class QMUserActivityManager::Node {
 public:
  explicit Node(QMUserActivityResponder* responder) : responder_(responder) {}
  QMUserActivityResponder* responder() const { return responder_; }

  // Follows only the next_ links, so a responder on a branch the user has left is not found and
  // the result is null. The keys given are merged into the node: {a: 1} and later {b: 2} leave
  // both. Without a change the stored keys stay, but the breadcrumbs below are cleared all the
  // same.
  Node* change(QMUserActivityResponder* responder, const std::optional<Dictionary>& change) {
    if (responder == responder_) {
      if (change)
        for (const auto& [key, value] : *change) activity_.set(key, value);
      removeChildBreadcrumbs();
      return this;
    }
    Node* next = nextNode();
    return next ? next->change(responder, change) : nullptr;
  }

  // A child already made for newResponder is used again with its own next_ and children, which is
  // how a tab the user returns to gets its way back. Siblings stay in children_; next_ alone says
  // which one the path takes.
  Node* transition(QMUserActivityResponder* responder, QMUserActivityResponder* newResponder, const Dictionary& transition) {
    if (responder == responder_) {
      auto& child = children_[newResponder];
      if (!child) child = std::make_unique<Node>(newResponder);
      next_ = newResponder;
      nextActivity_ = transition;
      return child.get();
    }
    Node* next = nextNode();
    return next ? next->transition(responder, newResponder, transition) : nullptr;
  }

  // Emits each node's activity with the transition between neighbours, so a path of three nodes
  // gives five dictionaries. It stops at current even if older breadcrumbs lie below it; with a
  // null current it runs to the end of the path.
  void addActivities(Array& out, const Node* current) const {
    out.push_back(Value(activity_));
    if (this == current) return;
    if (const Node* next = nextNode()) {
      out.push_back(Value(nextActivity_));
      next->addActivities(out, current);
    }
  }

 private:
  Node* nextNode() const {
    if (!next_) return nullptr;
    auto it = children_.find(next_);
    return it == children_.end() ? nullptr : it->second.get();
  }
  // Destroys the nodes below this one, so a pointer into that part must be replaced: the manager
  // assigns current_node_ from the result of the same change() call.
  void removeChildBreadcrumbs() {
    children_.clear();
    next_ = nullptr;
    nextActivity_ = Dictionary{};
  }
  QMUserActivityResponder* responder_;
  QMUserActivityResponder* next_ = nullptr;
  Dictionary activity_;
  Dictionary nextActivity_;
  std::map<QMUserActivityResponder*, std::unique_ptr<Node>> children_;
};

QMUserActivityManager::QMUserActivityManager() = default;
QMUserActivityManager::~QMUserActivityManager() = default;

void QMUserActivityManager::setRootViewController(QMUserActivityResponder* root) {
  root_ = root;
  // Replacing top_ frees the old tree, so current_node_ has to be set anew right after.
  top_ = root ? std::make_unique<Node>(root) : nullptr;
  current_node_ = top_.get();
}

void QMUserActivityManager::changeActivityForResponder(QMUserActivityResponder* responder,
                                                       const std::optional<Dictionary>& change,
                                                       const std::optional<std::string>& title,
                                                       const std::vector<std::string>& keywords) {
  if (!top_ || !responder || !recordActivities) return;
  // Recorded before the title is looked at, so that a chain published below already contains this
  // change.
  current_node_ = top_->change(responder, change);
  if (title) {
    // A screen may come on screen before the step to it is reported (a push without
    // animation): its title waits until the way to it is known.
    if (current_node_)
      publish(*title, keywords);
    else
      pendingTitles_[responder] = {*title, keywords};
  }
  if (onChange) onChange();
}

void QMUserActivityManager::transitionActivityForResponder(QMUserActivityResponder* from, QMUserActivityResponder* to,
                                                           const Dictionary& transition) {
  if (!top_ || !from || !to || !recordActivities) return;
  current_node_ = top_->transition(from, to, transition);
  // Comes after current_node_ is set, since a waiting title is matched by that node's responder
  // and published with the chain that ends there.
  publishPendingTitle();
  if (onChange) onChange();
}

Array QMUserActivityManager::breadcrumbs() const {
  Array out;
  out.reserve(10);
  if (top_) top_->addActivities(out, current_node_);
  return out;
}

void QMUserActivityManager::publishPendingTitle() {
  if (!current_node_) return;
  auto pending = pendingTitles_.find(current_node_->responder());
  if (pending == pendingTitles_.end()) return;
  // Moved out first, because the erase destroys the map's entry.
  auto [title, keywords] = std::move(pending->second);
  pendingTitles_.erase(pending);
  publish(title, keywords);
}

void QMUserActivityManager::publish(const std::string& title, const std::vector<std::string>& keywords) {
  // A title keeps the chain it was first published with; a later visit under the same title ends
  // here.
  if (indexed_.count(title)) return;
  QMSearchActivity search;
  search.activity.activityType = kQMHealthAppActivityType;
  search.activity.userInfo.set(kActivityBreadcrumbKey, Value(breadcrumbs()));
  search.title = title;
  search.keywords = keywords;
  search.eligibleForSearch = true;
  // Copied before the move on the next line takes the contents of search.
  current_ = search;
  indexed_.emplace(title, std::move(search));
}

void QMUserActivityManager::encodeRestorableStateWithCoder(platform::ui::UIStateRestorationCoder& coder) const {
  coder.encodeObject(kUserActivityVersionKey, Value(kUserActivityVersion));
  coder.encodeObject(kUserActivityBreadcrumbArrayKey, Value(breadcrumbs()));
}

bool QMUserActivityManager::decodeRestorableStateWithCoder(const platform::ui::UIStateRestorationCoder& coder) {
  const Value& version = coder.decodeObject(kUserActivityVersionKey);
  if (!version.isInteger() || version.int64Value() != kUserActivityVersion) {
    activityLog().error("Saved interface state of version %{public}@ ignored", version.description());
    return false;
  }
  // Runs before recording is switched off, because the responders' own reports during the replay
  // are dropped while the flag is off.
  const bool replayed = replay(coder.decodeObject(kUserActivityBreadcrumbArrayKey));
  // The tab bar records again once its view is next shown.
  recordActivities = false;
  return replayed;
}

std::optional<Array> QMUserActivityManager::searchEntryBreadcrumbs(const Dictionary& userInfo) const {
  const Value& tab = userInfo["MainTab"];
  auto found = tab.isString() ? tabNames().find(tab.stringValue()) : tabNames().end();
  if (found == tabNames().end()) return std::nullopt;
  const std::int64_t index = found->second;
  // The Data tab's levels are its category and then the display type; the calendar is a
  // level of the other tabs only (in the Data tab it would stand where a category goes).
  std::vector<std::int64_t> locators{index};
  // SourcesTab with Calendar 1 and DisplayCategory 4 gives {2, 1, 4}; RaveruRataTab with
  // DisplayCategory 3 and DisplayType 8 gives {1, 3, 8}. A missing Calendar counts as 0, while a
  // missing category or type adds no level.
  if (index != kDataTabIndex) locators.push_back(userInfo["Calendar"].int64Value(0) == 1 ? 1 : 0);
  if (const Value& category = userInfo["DisplayCategory"]; category.isInteger()) locators.push_back(category.int64Value());
  if (const Value& type = userInfo["DisplayType"]; type.isInteger()) locators.push_back(type.int64Value());
  if (!levelBreadcrumbs) return std::nullopt;
  return levelBreadcrumbs(locators);
}

bool QMUserActivityManager::restoreFromUserActivity(const platform::ui::NSUserActivity& activity) {
  // A tab name takes precedence over a chain carried by the same activity.
  if (!activity.userInfo["MainTab"].isNull()) {
    auto chain = searchEntryBreadcrumbs(activity.userInfo);
    if (!chain) {
      activityLog().error("A user activity names the tab %@, which is not one of this app's",
                          activity.userInfo["MainTab"].description());
      return false;
    }
    return replay(Value(std::move(*chain)));
  }
  const Value& chain = activity.userInfo[kActivityBreadcrumbKey];
  // An activity with neither a tab nor a chain has nothing to restore and is not logged as an
  // error.
  if (chain.isNull()) return false;
  return replay(chain);
}

// Keeps the root but forgets the published titles along with the tree, so the screens can publish
// again with the chains of the new path.
void QMUserActivityManager::resetActivities() {
  top_ = root_ ? std::make_unique<Node>(root_) : nullptr;
  current_node_ = top_.get();
  indexed_.clear();
  pendingTitles_.clear();
}

void QMUserActivityManager::setCurrentNodeToResponder(QMUserActivityResponder* responder) {
  // Leaving early matters: change() would clear the breadcrumbs below the node even though no
  // change is passed.
  if (current_node_ && current_node_->responder() == responder) return;
  current_node_ = top_ ? top_->change(responder, std::nullopt) : nullptr;
}

// By value: the chain may live in an activity this manager published, which a replay forgets.
bool QMUserActivityManager::replay(Value chain) {
  // Points into chain, which therefore has to stay unmodified until the loop below is done.
  const Array* steps = chain.asArray();
  if (!steps || steps->empty() || !root_) {
    activityLog().error("Breadcrumbs that are not a chain ignored: %@", chain.description());
    return false;
  }
  // The whole chain is checked before anything is reset, so a malformed one leaves the present
  // tree and titles as they were.
  for (const Value& step : *steps) {
    if (!step.isDictionary()) {
      activityLog().error("Breadcrumbs that are not a chain ignored: %@", chain.description());
      return false;
    }
  }
  resetActivities();
  // The tree grows step by step here as well as from the responders' own reports while
  // they replay (the same step twice leads to the same node).
  QMUserActivityResponder* responder = root_;
  // Steps alternate, beginning with a change: for [c0, t0, c1] the root applies c0, its transition
  // t0 yields the next responder, and that one applies c1.
  bool expectChange = true, whole = true;
  for (const Value& step : *steps) {
    const Dictionary& d = *step.asDictionary();
    if (expectChange) {
      // The responder may report to this manager while it applies the change and so move
      // current_node_; the node is settled afterwards and the change merged into it.
      responder->applyChangeActivity(d);
      setCurrentNodeToResponder(responder);
      if (current_node_) current_node_->change(responder, d);
      expectChange = false;
      continue;
    }
    QMUserActivityResponder* next = responder->applyTransitionActivity(d);
    if (!next) {
      activityLog().error("Restoration transition problem: %@",
                          "Transition failed for breadcrumb: " + step.description() + " in chain " + chain.description());
      whole = false;
      break;
    }
    if (top_) current_node_ = top_->transition(responder, next, d);
    publishPendingTitle();
    responder = next;
    expectChange = true;
  }
  if (onChange) onChange();
  return whole;
}

}  // namespace viduva
