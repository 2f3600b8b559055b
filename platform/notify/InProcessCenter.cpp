/*
 * Serves posts, states and event streams from maps in memory, with no service behind them. The
 * token table ties tokens to names and hands posts to handlers, while mutex_ guards state values,
 * post counts, waiting launch events and stream names. No method here calls the table while
 * holding mutex_.
 */
#include "platform/notify/InProcessCenter.h"

namespace platform::notify {

StatusCode InProcessCenter::post(std::string_view name) {
  if (!isValidName(name)) return StatusCode::InvalidName;
  bool inStream = false;
  {
    std::lock_guard lock(mutex_);
    // Counted whether or not the name has a registration. A new name starts at 0, so two posts
    // make postCount() return 2.
    ++posts_[std::string(name)];
    inStream = streamNames_.contains(name);
  }
  tokens_.deliver(std::string(name));
  if (inStream) tokens_.deliverEvent(std::string(name));
  return StatusCode::Ok;
}

Registration InProcessCenter::registerCheck(std::string_view name) {
  if (!isValidName(name)) return {StatusCode::InvalidName, kInvalidToken};
  return {StatusCode::Ok, tokens_.add(std::string(name), nullptr, nullptr).token};
}

Registration InProcessCenter::registerDispatch(std::string_view name, Queue queue, Handler handler) {
  if (!isValidName(name)) return {StatusCode::InvalidName, kInvalidToken};
  if (!queue || !handler) return {StatusCode::InvalidRequest, kInvalidToken};
  return {StatusCode::Ok, tokens_.add(std::string(name), std::move(queue), std::move(handler)).token};
}

bool InProcessCenter::check(Token token) { return tokens_.check(token).value_or(false); }

StatusCode InProcessCenter::setState(Token token, std::uint64_t state) {
  auto name = tokens_.nameOf(token);
  if (!name) return StatusCode::InvalidToken;
  std::lock_guard lock(mutex_);
  states_[*name] = state;
  return StatusCode::Ok;
}

StateResult InProcessCenter::getState(Token token) {
  auto name = tokens_.nameOf(token);
  if (!name) return {StatusCode::InvalidToken, 0};
  std::lock_guard lock(mutex_);
  // States are kept by name: 7 set through one token is read through another of that name, even
  // once the first is cancelled. A name never set is no error and reads 0.
  auto it = states_.find(*name);
  return {StatusCode::Ok, it == states_.end() ? 0 : it->second};
}

StatusCode InProcessCenter::cancel(Token token) {
  return tokens_.remove(token) ? StatusCode::Ok : StatusCode::InvalidToken;
}

EventSubscription InProcessCenter::subscribeEvents(std::vector<std::string> names, Queue queue,
                                                   EventHandler handler) {
  if (!queue || !handler) return {StatusCode::InvalidRequest, 0};
  for (const auto& name : names) {
    if (!isValidName(name)) return {StatusCode::InvalidName, 0};
  }
  SubscriptionId id = tokens_.addSubscription(std::move(queue), std::move(handler));
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(mutex_);
    streamNames_.insert(names.begin(), names.end());
    // The swap empties the list under the lock, so a queued event is handed out once: with two
    // waiting, the first subscription gets both, whatever names it asked for, and the next finds
    // none.
    waiting.swap(launchEvents_);
  }
  for (const auto& name : waiting) tokens_.deliverEvent(name);
  return {StatusCode::Ok, id};
}

void InProcessCenter::unsubscribeEvents(SubscriptionId id) {
  if (tokens_.removeSubscription(id)) {
    std::lock_guard lock(mutex_);
    // From here posts still count and reach registrations, but skip the event stream until a
    // subscription names them again.
    streamNames_.clear();
  }
}

void InProcessCenter::queueLaunchEvent(std::string name) {
  std::lock_guard lock(mutex_);
  launchEvents_.push_back(std::move(name));
}

std::size_t InProcessCenter::postCount(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = posts_.find(name);
  return it == posts_.end() ? 0 : it->second;
}

}  // namespace platform::notify
