/*
 * Holds the observers in one list in registration order and delivers each post synchronously,
 * inside the call that makes it. A post is first counted under its name, then matched against the
 * list, then handed to the blocks it picked.
 */
#include "platform/ui/Notifications.h"

#include <algorithm>

namespace platform::ui {

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter center;
  return center;
}

NSNotificationCenter::Token NSNotificationCenter::addObserverForName(std::string name, const void* object, Block block) {
  Token t = next_++;
  // The block sits behind a shared pointer so that a post's snapshot keeps it alive while it runs,
  // even when it removes its own observer.
  observers_.push_back({t, std::move(name), object, std::make_shared<Block>(std::move(block))});
  return t;
}

void NSNotificationCenter::removeObserver(Token token) {
  std::erase_if(observers_, [&](const Observer& o) { return o.token == token; });
}

void NSNotificationCenter::removeAllObservers() {
  observers_.clear();
  counts_.clear();
}

void NSNotificationCenter::postNotificationName(const std::string& name, const void* object, Dictionary userInfo) {
  // Counted before matching, so a name without observers still adds to postCount.
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](auto& c) { return c.first == name; });
  if (it == counts_.end()) counts_.push_back({name, 1});
  else ++it->second;
  NSNotification n{name, object, std::move(userInfo)};
  // A snapshot: observers that come or go during delivery count from the next post on,
  // and one that is removed is not called again in this one.
  std::vector<std::pair<Token, std::shared_ptr<Block>>> targets;
  for (const auto& o : observers_) {
    if (o.name == name && (o.object == nullptr || o.object == object)) targets.push_back({o.token, o.block});
  }
  for (auto& target : targets) {
    const Token token = target.first;
    // Looked up again before each call, because an earlier block may have removed this observer.
    bool still = std::any_of(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.token == token; });
    if (still && *target.second) (*target.second)(n);
  }
}

std::size_t NSNotificationCenter::postCount(const std::string& name) const {
  for (auto& c : counts_) {
    if (c.first == name) return c.second;
  }
  return 0;
}

}  // namespace platform::ui
