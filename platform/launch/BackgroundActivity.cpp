#include "platform/launch/BackgroundActivity.h"

#include <chrono>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"

namespace platform::launch {
namespace {

auto& launchLog() { return log::Logger::get("com.orvek.launch", "activity"); }

// The wall clock the dispatch timers count against, so that the virtual clock of the
// tests moves schedules as it moves timers.
double unixNow() { return Date::now().unixTime(); }

bool plainIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.front() == '.') return false;
  for (char c : identifier) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path fileFor(const std::string& identifier) {
  return std::filesystem::path(BackgroundActivity::storagePath()) / (identifier + ".plist");
}

}  // namespace

std::string BackgroundActivity::storagePath() { return files::devicePath("/var/db/launch/activities").string(); }

BackgroundActivity::BackgroundActivity(Private, std::string identifier, Handler handler,
                                       std::shared_ptr<dispatch::Queue> queue)
    : identifier_(std::move(identifier)), handler_(std::move(handler)), queue_(std::move(queue)) {}

BackgroundActivity::~BackgroundActivity() { unregister(); }

std::shared_ptr<BackgroundActivity> BackgroundActivity::registerActivity(std::string identifier,
                                                                         std::optional<ActivityCriteria> criteria,
                                                                         Handler handler,
                                                                         std::shared_ptr<dispatch::Queue> queue) {
  if (!plainIdentifier(identifier)) return nullptr;  // it names a file
  auto activity = std::make_shared<BackgroundActivity>(Private{}, std::move(identifier), std::move(handler), queue);
  if (criteria) {
    activity->schedule(*criteria, unixNow() + criteria->delay);
    return activity;
  }
  activity->loadStored();
  activity->callCheckIn();
  return activity;
}

std::shared_ptr<BackgroundActivity> BackgroundActivity::checkIn(std::string identifier,
                                                                std::optional<ActivityCriteria> configured,
                                                                Handler handler, std::shared_ptr<dispatch::Queue> queue) {
  if (!plainIdentifier(identifier)) return nullptr;  // it names a file
  auto activity = std::make_shared<BackgroundActivity>(Private{}, std::move(identifier), std::move(handler), queue);
  activity->loadStored();
  if (configured && !activity->criteria()) {
    const double due = unixNow() + configured->delay;
    std::lock_guard lock(activity->mutex_);
    activity->criteria_ = *configured;
    activity->due_ = due;
  }
  activity->store();
  activity->callCheckIn();
  return activity;
}

void BackgroundActivity::callCheckIn() {
  std::weak_ptr<BackgroundActivity> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->state_ = ActivityState::CheckIn;
    }
    self->handler_(*self);
    self->arm();
  });
}

void BackgroundActivity::schedule(const ActivityCriteria& criteria, double dueTime) {
  {
    std::lock_guard lock(mutex_);
    criteria_ = criteria;
    due_ = dueTime;
  }
  store();
  arm();
}

void BackgroundActivity::loadStored() {
  auto bytes = files::readFile(fileFor(identifier_));
  if (!bytes) return;
  auto value = plist::decode(*bytes);
  const Dictionary* d = value ? value->asDictionary() : nullptr;
  if (!d || !d->get("due").asDouble()) {
    launchLog().error("The stored schedule of %{public}@ does not read; it is dropped", identifier_);
    (void)files::removeItem(fileFor(identifier_));
    return;
  }
  ActivityCriteria criteria;
  criteria.delay = d->get("delay").doubleValue();
  criteria.gracePeriod = d->get("grace").doubleValue();
  criteria.priority = d->get("priority").int64Value() == 1 ? ActivityPriority::Maintenance : ActivityPriority::Utility;
  criteria.allowBattery = d->get("battery").boolValue(true);
  criteria.repeating = d->get("repeating").boolValue();
  std::lock_guard lock(mutex_);
  criteria_ = criteria;
  due_ = d->get("due").doubleValue();
}

void BackgroundActivity::store() {
  Dictionary d;
  {
    std::lock_guard lock(mutex_);
    if (!criteria_ || !due_) return;
    d.set("due", *due_);
    d.set("delay", criteria_->delay);
    d.set("grace", criteria_->gracePeriod);
    d.set("priority", criteria_->priority == ActivityPriority::Maintenance ? 1 : 0);
    d.set("battery", criteria_->allowBattery);
    d.set("repeating", criteria_->repeating);
  }
  auto bytes = plist::encode(Value(std::move(d)), plist::Format::Binary);
  if (!bytes || !files::createDirectory(storagePath(), files::Intermediates::Create) ||
      !files::writeAtomically(fileFor(identifier_), *bytes, files::DataProtection::None)) {
    launchLog().error("The schedule of %{public}@ is not kept; it holds while this process runs", identifier_);
  }
}

void BackgroundActivity::arm() {
  unregister();
  std::lock_guard lock(mutex_);
  if (!due_) return;
  timer_ = dispatch::TimerSource::create(queue_);
  std::weak_ptr<BackgroundActivity> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->fire();
  });
  timer_->scheduleOnce(std::max(0.0, *due_ - unixNow()), criteria_ ? criteria_->gracePeriod : 0.0);
  timer_->start();
}

void BackgroundActivity::fire() {
  unregister();
  {
    std::lock_guard lock(mutex_);
    if (!due_) return;
    state_ = ActivityState::Run;
  }
  handler_(*this);
  std::lock_guard lock(mutex_);
  if (state_ == ActivityState::Run) state_ = ActivityState::Deferred;  // not marked done: it is due again
}

bool BackgroundActivity::setState(ActivityState state) {
  std::optional<ActivityCriteria> criteria;
  {
    std::lock_guard lock(mutex_);
    if (state_ != ActivityState::Run) return false;
    state_ = state;
    criteria = criteria_;
  }
  if (state == ActivityState::Done) {
    if (criteria && criteria->repeating) {
      schedule(*criteria, unixNow() + criteria->delay);
    } else {
      {
        std::lock_guard lock(mutex_);
        criteria_.reset();
        due_.reset();
      }
      (void)files::removeItem(fileFor(identifier_));
    }
  } else if (state == ActivityState::Deferred && criteria) {
    schedule(*criteria, unixNow() + std::max(1.0, criteria->gracePeriod));
  }
  return true;
}

ActivityState BackgroundActivity::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<ActivityCriteria> BackgroundActivity::criteria() const {
  std::lock_guard lock(mutex_);
  return criteria_;
}

std::optional<double> BackgroundActivity::dueTime() const {
  std::lock_guard lock(mutex_);
  return due_;
}

void BackgroundActivity::unregister() {
  std::shared_ptr<dispatch::TimerSource> timer;
  {
    std::lock_guard lock(mutex_);
    timer.swap(timer_);
  }
  if (timer) timer->cancel();  // outside the lock: a run may be waiting for it
}

void BackgroundActivity::cancel() {
  unregister();
  {
    std::lock_guard lock(mutex_);
    criteria_.reset();
    due_.reset();
  }
  (void)files::removeItem(fileFor(identifier_));
}

}  // namespace platform::launch
