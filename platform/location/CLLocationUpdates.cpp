/*
 * Plays a recorded timeline of locations, headings and errors to location managers. An authorised
 * startUpdatingLocation loads the timeline and arms a main-queue timer; each firing runs
 * deliverDue for one step and then scheduleNext for the following one. Headings are not pushed but
 * looked up by heading(). All managers share one time origin, while each has its own generation
 * counters, and raising a counter makes blocks already queued do nothing. Those blocks hold weak
 * pointers from weak_from_this, so a manager must be owned by a shared_ptr to receive anything.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/location/CLLocationManager.h"

namespace platform::location {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6'371'000;
// Seconds between two looks at the stored authorisation while updates are on.
constexpr double kAuthorizationLook = 1.0;

// The moment the timeline's second 0 fell on, shared by the whole process. Empty means that no
// authorised start has happened since launch or since the last reset.
std::optional<std::int64_t>& locationOrigin() {
  static std::optional<std::int64_t> origin;
  return origin;
}

double locationSeconds() {
  if (!locationOrigin()) return 0;
  return static_cast<double>(dispatch::nowNanoseconds() - *locationOrigin()) / 1e9;
}

// The environment is read once, on first use; after that only setApplicationBundleIdentifier
// changes the value. Without the variable the identifier is empty.
std::string& bundleIdentifierStorage() {
  static std::string id = [] {
    const char* env = std::getenv("APP_BUNDLE_IDENTIFIER");
    return std::string(env ? env : "");
  }();
  return id;
}

Error locationError(std::int64_t code, const std::string& why) { return Error::withDescription(kCLErrorDomain, code, why); }

// Treats NaN and infinity like a missing number, so the comparisons in parse never meet them.
std::optional<double> finite(const Value& v) {
  auto d = v.asDouble();
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// Timelines by path, read once: the heading query runs every frame.
std::shared_ptr<const CLLocationTimeline> timelineAt(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const CLLocationTimeline>> cache;
  // Held during the file read too, so two threads asking for the same path do not both load it.
  std::lock_guard lock(mutex);
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  std::shared_ptr<const CLLocationTimeline> out;
  auto data = files::readFile(path);
  if (!data) {
    std::fprintf(stderr, "location: cannot read the timeline %s\n", path.c_str());
  } else if (auto parsed = CLLocationTimeline::parse(stringFromData(*data)); !parsed.ok()) {
    std::fprintf(stderr, "location: the timeline %s: %s\n", path.c_str(), parsed.error().description().c_str());
  } else {
    out = std::make_shared<const CLLocationTimeline>(std::move(*parsed));
  }
  // A failure is cached as null as well: an unreadable or malformed file is reported once and not
  // tried again in this process, even if it is corrected later.
  cache[path] = out;
  return out;
}

// The path is looked up on every call, so heading() follows a changed setting, whereas running
// location updates keep the timeline they started with.
std::shared_ptr<const CLLocationTimeline> settingsTimeline() {
  auto& d = UserDefaults::shared();
  (void)d.synchronize(kCLSettingsDomain);
  const std::string path = d.getAppStringValue(kCLTimelineKey, kCLSettingsDomain);
  return path.empty() ? nullptr : timelineAt(path);
}

}  // namespace

// Haversine distance in metres on a sphere; altitude plays no part. One degree of latitude, from 0
// to 1 on the same meridian, gives about 111,195 m. The clamp keeps rounding near opposite points
// of the globe from putting a negative number under the square root.
double CLLocation::distanceFromLocation(const CLLocation& other) const {
  const double la1 = coordinate_.latitude * kPi / 180, la2 = other.coordinate_.latitude * kPi / 180;
  const double dla = la2 - la1, dlo = (other.coordinate_.longitude - coordinate_.longitude) * kPi / 180;
  const double a = std::sin(dla / 2) * std::sin(dla / 2) + std::cos(la1) * std::cos(la2) * std::sin(dlo / 2) * std::sin(dlo / 2);
  return 2 * kEarthRadius * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a)));
}

std::string CLHeading::description() const {
  char text[96];
  std::snprintf(text, sizeof text, "magnetic %.1f true %.1f ±%.0f", magneticHeading, trueHeading, headingAccuracy);
  return text;
}

bool CLLocationTimeline::hasHeadings() const {
  for (const auto& s : steps)
    if (s.kind == CLLocationTimelineStep::Kind::Heading) return true;
  return false;
}

// One bad step rejects the whole timeline, and the message counts steps from 1. Accepted steps are
// in time order, which the loops in startUpdatingLocation and heading() rely on to stop at the
// first later step.
Result<CLLocationTimeline> CLLocationTimeline::parse(std::string_view json) {
  auto decoded = json::decode(json);
  if (!decoded.ok()) return locationError(kCLErrorLocationUnknown, "the timeline is no JSON");
  const Array* steps = (*decoded)["steps"].asArray();
  if (!steps) return locationError(kCLErrorLocationUnknown, "the timeline has no \"steps\" array");
  CLLocationTimeline out;
  double last = 0;
  std::size_t index = 0;
  for (const Value& step : *steps) {
    const std::string where = "step " + std::to_string(++index) + ": ";
    auto at = finite(step["at"]);
    // Since last begins at 0, a negative first time is refused. Equal times pass: 0, 2, 2 is
    // accepted, 0, 2, 1 is not.
    if (!at || *at < last) return locationError(kCLErrorLocationUnknown, where + "\"at\" must be a time no earlier than the step before");
    last = *at;
    CLLocationTimelineStep s;
    s.at = *at;
    // The kinds are tried in this order, so a step with a true "error" is an error even if it also
    // carries a heading or coordinates.
    if (step["error"].boolValue()) {
      s.kind = CLLocationTimelineStep::Kind::Error;
    } else if (step["heading"].isDictionary()) {
      s.kind = CLLocationTimelineStep::Kind::Heading;
      // Null or absent: the service does not know (NaN), as a real one says.
      s.heading.magneticHeading = step["heading"]["magnetic"].asDouble().value_or(NAN);
      s.heading.trueHeading = step["heading"]["true"].asDouble().value_or(NAN);
      s.heading.headingAccuracy = step["heading"]["accuracy"].asDouble().value_or(5);
    } else {
      auto lat = finite(step["latitude"]), lon = finite(step["longitude"]);
      if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180)
        return locationError(kCLErrorLocationUnknown, where + "a location needs a latitude within 90 and a longitude within 180");
      // An accuracy left out becomes -1, the usual sign of an invalid one. The time stamp 0 is
      // only a filler; deliverDue puts in the time of delivery.
      s.location = CLLocation({*lat, *lon}, finite(step["altitude"]).value_or(0), finite(step["horizontalAccuracy"]).value_or(-1),
                              finite(step["verticalAccuracy"]).value_or(-1), 0);
    }
    out.steps.push_back(s);
  }
  return out;
}

// Until the next authorised start sets a new origin, locationSeconds() answers 0 and heading()
// nothing.
void resetLocationTime() { locationOrigin().reset(); }

CLLocationManager::CLLocationManager() = default;

CLLocationManager::CLLocationManager(std::string bundleIdentifier) : speaksFor_(std::move(bundleIdentifier)) {}

// Without an identifier of its own the manager looks up the application's at each call, so a later
// change of that reaches existing managers too.
std::string CLLocationManager::bundleIdentifier() const { return speaksFor_ ? *speaksFor_ : applicationBundleIdentifier(); }

CLLocationManager::~CLLocationManager() = default;

void CLLocationManager::setApplicationBundleIdentifier(std::string identifier) { bundleIdentifierStorage() = std::move(identifier); }
std::string CLLocationManager::applicationBundleIdentifier() { return bundleIdentifierStorage(); }

int CLLocationManager::authorizationStatus() { return authorizationStatusForBundleIdentifier(applicationBundleIdentifier()); }

int CLLocationManager::authorizationStatusForBundleIdentifier(const std::string& bundleIdentifier) {
  auto& d = UserDefaults::shared();
  (void)d.synchronize(kCLSettingsDomain);
  const Value all = d.copyAppValue(kCLApplicationAuthorizationsKey, kCLSettingsDomain);
  const auto status = all[bundleIdentifier].int64Value(kCLAuthorizationStatusNotDetermined);
  // A stored number outside 0 to 4 counts as denied: 7 is read as 2, so an unknown value never
  // grants access.
  return status >= 0 && status <= 4 ? static_cast<int>(status) : kCLAuthorizationStatusDenied;
}

Status CLLocationManager::setApplicationAuthorizationStatus(int status, const std::string& bundleIdentifier) {
  auto& d = UserDefaults::shared();
  Value all = d.copyAppValue(kCLApplicationAuthorizationsKey, kCLSettingsDomain);
  Dictionary entries = all.isDictionary() ? *all.asDictionary() : Dictionary{};
  entries.set(bundleIdentifier, Value(static_cast<std::int64_t>(status)));
  return d.setAppValue(kCLApplicationAuthorizationsKey, Value(std::move(entries)), kCLSettingsDomain);
}

bool CLLocationManager::headingAvailable() {
  auto timeline = settingsTimeline();
  return timeline && timeline->hasHeadings();
}

void CLLocationManager::requestWhenInUseAuthorization() {
  // Asking again does nothing once a status is decided or while an answer is still queued.
  if (status() != kCLAuthorizationStatusNotDetermined || requestPending_) return;
  requestPending_ = true;
  std::weak_ptr<CLLocationManager> weak = weak_from_this();
  dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->requestPending_ = false;
    // The status may have been set between the request and this block; that decision is kept and
    // only reported.
    if (self->status() != kCLAuthorizationStatusNotDetermined) return self->noteAuthorization();
    const Value answers = UserDefaults::shared().copyAppValue(kCLAuthorizationAnswersKey, kCLSettingsDomain);
    // With no prepared answer for this bundle the request is granted for use while the application
    // is in use.
    const auto answer = answers[self->bundleIdentifier()].int64Value(kCLAuthorizationStatusAuthorizedWhenInUse);
    (void)setApplicationAuthorizationStatus(static_cast<int>(answer), self->bundleIdentifier());
    self->noteAuthorization();
  });
}

// Reports a status to the delegate only when it differs from the last one noted. The delegate is
// called last, when the updates of a manager that lost its authorisation are already cut off.
void CLLocationManager::noteAuthorization() {
  const int status = this->status();
  if (status == lastStatus_) return;
  lastStatus_ = status;
  if (updatingLocation_ && status != kCLAuthorizationStatusAuthorizedAlways && status != kCLAuthorizationStatusAuthorizedWhenInUse) {
    // Lost: nothing more comes until the application starts again.
    ++generation_;
    inUse_.reset();
  }
  if (auto d = delegate_.lock()) d->locationManagerDidChangeAuthorizationStatus(*this, status);
}

void CLLocationManager::watchAuthorization() {
  // This counter is separate from generation_, so losing the authorisation stops the locations but
  // not the watch, and a later grant is still reported. A stop followed by a start raises it,
  // which ends the old chain and leaves one running.
  const std::uint64_t generation = ++watchGeneration_;
  std::weak_ptr<CLLocationManager> weak = weak_from_this();
  // A static function of a local struct can name itself, which lets each look queue the next
  // without a closure that owns itself.
  struct Look {
    static void next(std::weak_ptr<CLLocationManager> weak, std::uint64_t generation) {
      dispatch::Queue::main()->after(kAuthorizationLook, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->watchGeneration_ != generation || !self->updatingLocation_) return;
        self->noteAuthorization();
        next(weak, generation);
      });
    }
  };
  Look::next(weak, generation);
}

void CLLocationManager::startUpdatingLocation() {
  // -1 means no status was noted yet. Recording the present one here keeps the first look from
  // reporting it as a change.
  if (lastStatus_ < 0) lastStatus_ = status();
  // Only stopUpdatingLocation clears this flag, so after a start without authorisation, or after
  // losing it, a stop must come before the next start has any effect.
  if (updatingLocation_) return;
  updatingLocation_ = true;
  const std::uint64_t generation = ++generation_;
  watchAuthorization();
  const int status = this->status();
  if (status != kCLAuthorizationStatusAuthorizedAlways && status != kCLAuthorizationStatusAuthorizedWhenInUse) return;
  // Only the first authorised start sets the origin. A manager started 15 seconds later joins the
  // timeline at second 15, not at its beginning.
  if (!locationOrigin()) locationOrigin() = dispatch::nowNanoseconds();
  auto& d = UserDefaults::shared();
  std::weak_ptr<CLLocationManager> weak = weak_from_this();
  // In this mode the delegate gets a single error per start, no timeline is loaded and no in-use
  // assertion is taken.
  if (d.getAppBooleanValue(kCLUpdatesFailKey, kCLSettingsDomain)) {
    dispatch::Queue::main()->async([weak, generation] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      if (auto del = self->delegate_.lock())
        del->locationManagerDidFailWithError(*self, locationError(kCLErrorLocationUnknown, "the location is unknown"));
    });
    return;
  }
  inUse_ = platform::apps::RHVLocationInUseAssertion::create(bundleIdentifier(), "location updates");
  timeline_ = settingsTimeline();
  delivered_ = 0;
  // What came before this start: only the latest location counts, as a fresh fix.
  nextStep_ = 0;
  if (timeline_) {
    const double now = locationSeconds();
    std::optional<std::size_t> latest;
    // Skips the steps already past, remembering the last location among them. With locations at 0
    // and 10, a heading at 12 and a location at 20, a start at 15 leaves nextStep_ at 3 and latest
    // at 1.
    while (nextStep_ < timeline_->steps.size() && timeline_->steps[nextStep_].at < now) {
      if (timeline_->steps[nextStep_].kind == CLLocationTimelineStep::Kind::Location) latest = nextStep_;
      ++nextStep_;
    }
    if (latest) {
      const std::size_t index = *latest;
      dispatch::Queue::main()->async([weak, generation, index] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        // deliverDue works on nextStep_, so the index is moved back for one delivery and then
        // restored. In the example above it goes from 3 to 1, becomes 2 in deliverDue and returns
        // to 3, so the steps between are not played again.
        const std::size_t keep = self->nextStep_;
        self->nextStep_ = index;
        self->deliverDue(generation);
        self->nextStep_ = std::max(keep, self->nextStep_);
      });
    }
  }
  scheduleNext(generation);
}

void CLLocationManager::scheduleNext(std::uint64_t generation) {
  if (!timeline_ || nextStep_ >= timeline_->steps.size()) return;
  // A negative lag counts as 0, and so does an infinite one below. For a step at 10 with a lag of
  // 2, seen at second 4, the timer is set to 8 seconds; an overdue step gets 0.
  const double lag = std::max(0.0, UserDefaults::shared().getAppDoubleValue(kCLUpdateLagSecondsKey, kCLSettingsDomain));
  const double due = timeline_->steps[nextStep_].at + (std::isfinite(lag) ? lag : 0);
  std::weak_ptr<CLLocationManager> weak = weak_from_this();
  dispatch::Queue::main()->after(std::max(0.0, due - locationSeconds()), [weak, generation] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    self->deliverDue(generation);
    // If the delegate stopped updates during the delivery, this still queues a timer, but it
    // carries the old generation and ends at the check.
    self->scheduleNext(generation);
  });
}

void CLLocationManager::deliverDue(std::uint64_t generation) {
  if (!timeline_ || nextStep_ >= timeline_->steps.size()) return;
  // The step is used up whatever its kind, including a heading and a location beyond the limit
  // below.
  const CLLocationTimelineStep step = timeline_->steps[nextStep_++];
  auto delegate = delegate_.lock();
  switch (step.kind) {
    case CLLocationTimelineStep::Kind::Heading: return;  // read by heading()
    case CLLocationTimelineStep::Kind::Error:
      if (delegate) delegate->locationManagerDidFailWithError(*this, locationError(kCLErrorLocationUnknown, "the location is unknown"));
      return;
    case CLLocationTimelineStep::Kind::Location: break;
  }
  const auto stopAfter = UserDefaults::shared().getAppIntegerValue(kCLUpdatesStopAfterKey, kCLSettingsDomain);
  // With a limit of 3 the fourth location since the start is dropped, as are those after it, while
  // error steps still reach the delegate. Zero or less means no limit.
  if (stopAfter > 0 && delivered_ >= static_cast<std::size_t>(stopAfter)) return;
  ++delivered_;
  const CLLocation& s = step.location;
  const double wall = Date::now().unixTime();
  CLLocation fix(s.coordinate(), s.altitude(), s.horizontalAccuracy(), s.verticalAccuracy(), wall);
  const auto old = location_;
  // Stored before the delegate is called, so location() already answers the new fix inside the
  // callback.
  location_ = fix;
  (void)generation;
  if (delegate) delegate->locationManagerDidUpdateToLocation(*this, fix, old);
}

void CLLocationManager::stopUpdatingLocation() {
  updatingLocation_ = false;
  // Timers and blocks already queued cannot be withdrawn, so they are made stale instead. The last
  // location and the shared origin remain.
  ++generation_;
  ++watchGeneration_;
  inUse_.reset();
}

void CLLocationManager::startUpdatingHeading() { updatingHeading_ = true; }
void CLLocationManager::stopUpdatingHeading() { updatingHeading_ = false; }

std::optional<CLHeading> CLLocationManager::heading() const {
  if (!updatingHeading_) return std::nullopt;
  auto timeline = settingsTimeline();
  // Headings need the origin that an authorised location start sets; turning heading updates on
  // does not start the time.
  if (!timeline || !locationOrigin()) return std::nullopt;
  const double now = locationSeconds();
  std::optional<CLHeading> out;
  for (const auto& s : timeline->steps) {
    // Keeps the latest heading not after now: with headings at 0, 5 and 10, second 7 gives the one
    // from 5.
    if (s.at > now) break;
    if (s.kind == CLLocationTimelineStep::Kind::Heading) out = s.heading;
  }
  return out;
}

}  // namespace platform::location
