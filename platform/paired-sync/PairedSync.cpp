/*
 * Turns the paired-sync records into property-list style dictionaries and back, and answers
 * questions about them. Readers reject a record when a field that identifies it or selects an enum
 * value is unusable, and fall back to defaults for most of the rest. Sessions are treated as
 * values: the "ByUpdating" methods return changed copies, and an update compares a session before
 * and after by matching activities on their label. The error helpers work as a pair, one wrapping
 * an error as disk-full and the other finding that code again further down a chain of underlying
 * errors.
 */
#include "platform/paired-sync/PairedSync.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>

#include "platform/base/Files.h"

namespace platform::pairedsync {

namespace {

// A missing key and a value of another type look the same to the caller, who decides whether that
// is fatal or gets a default.
std::optional<std::string> stringOf(const Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  if (!v || !v->isString()) return std::nullopt;
  return *v->asString();
}

std::optional<std::uint64_t> unsignedOf(const Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  if (!v) return std::nullopt;
  return v->asUInt64();
}

bool boolOf(const Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  return v && v->asBool().value_or(false);
}

std::optional<Error> errorOf(const Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  // The counterpart of errorValue, which writes an empty Value when there is no error; reading
  // null as none lets an activity without an error survive the round trip.
  if (!v || v->isNull()) return std::nullopt;
  return Error::fromValue(*v);
}

Value errorValue(const std::optional<Error>& error) { return error ? error->toValue() : Value(); }

}  // namespace

Error PSYErrorForCode(std::int64_t code) {
  switch (code) {
    case PSYErrorTimedOut:
      return Error::withDescription(PSYErrorDomain, code, "The sync service timed out.");
    case PSYErrorMissingEntitlement:
      return Error::withDescription(PSYErrorDomain, code, "The caller is missing the required entitlement.");
    case PSYErrorTimedOutWithDropout:
      return Error::withDescription(PSYErrorDomain, code, "The sync service timed out after the link dropped.");
    case PSYErrorDiskFull:
      return Error::withDescription(PSYErrorDomain, code, "The phone's disk is full: what was synced could not be kept.");
    // An unlisted code still yields an error in this domain carrying that code, only without a
    // description.
    default:
      return Error(PSYErrorDomain, code);
  }
}

bool PSYFileSystemIsFull(const std::filesystem::path& path) {
  // Less than this is no room: a database or a property list written whole needs more.
  constexpr unsigned long long kRoom = 256 * 1024;
  std::filesystem::path at = path;
  std::error_code ec;
  // The path may not have been created yet, so the nearest existing ancestor is measured instead.
  // The error_code overload keeps exists from throwing; a path it cannot examine counts as missing
  // and the climb goes on.
  while (!at.empty() && !std::filesystem::exists(at, ec)) {
    // The root is its own parent, so without this test the loop would not end. A relative path
    // instead shrinks to empty and is caught below.
    if (at == at.parent_path()) return false;
    at = at.parent_path();
  }
  struct statvfs fs {};
  // When the file system cannot be measured the answer is "not full", so a failed check does not
  // turn another error into a disk-full one.
  if (at.empty() || ::statvfs(at.c_str(), &fs) != 0) return false;
  // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. With
  // 4096-byte blocks, 63 free blocks are 258048 bytes and count as full, while 64 are exactly
  // 262144 and do not. The cast makes the product at least as wide as unsigned long long.
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kRoom;
}

Error PSYErrorNotingDiskFull(const Error& error, const std::vector<std::filesystem::path>& where) {
  // An error that already says disk-full is returned as it is, so repeated calls do not nest one
  // inside another.
  if (error.is(PSYErrorDomain, PSYErrorDiskFull)) return error;
  // One full location is enough to blame the disk. With an empty list none_of is true, and the
  // error comes back unchanged.
  if (std::none_of(where.begin(), where.end(), [](const auto& path) { return PSYFileSystemIsFull(path); })) return error;
  Error full = PSYErrorForCode(PSYErrorDiskFull);
  // The original error stays reachable under the new one, so the cause is not lost.
  full.userInfo().set(kUnderlyingErrorKey, error.toValue());
  return full;
}

// Looks through the whole chain, because the disk-full error may itself have been wrapped by
// another. For an outer error whose underlying error is PSYErrorDiskFull, the first pass finds no
// match and steps down, and the second returns DiskFull. A chain without that code gives Other.
PSYSyncFailureReason PSYSyncFailureReasonOfError(const std::optional<Error>& error) {
  if (!error) return PSYSyncFailureReason::None;
  std::optional<Error> at = error;
  // Bounded: an error is a finite value, but its chain comes from another process.
  for (int depth = 0; at && depth < 16; ++depth) {
    if (at->is(PSYErrorDomain, PSYErrorDiskFull)) return PSYSyncFailureReason::DiskFull;
    const Value* under = at->userInfo().find(kUnderlyingErrorKey);
    // The right-hand side is complete before at is replaced, which matters because under points
    // into the error that at still holds.
    at = under ? Error::fromValue(*under) : std::nullopt;
  }
  return PSYSyncFailureReason::Other;
}

// ---- PSYActivityInfo -------------------------------------------------------------------

std::optional<PSYActivityInfo> PSYActivityInfo::activityWithPlist(const Value& plist) {
  const Dictionary* d = plist.asDictionary();
  if (!d) return std::nullopt;
  PSYActivityInfo info;
  auto label = stringOf(*d, "label");
  auto service = stringOf(*d, "machServiceName");
  // Label and service name are both required and must not be empty; everything after this is
  // optional.
  if (!label || label->empty() || !service || service->empty()) return std::nullopt;
  info.label = *label;
  info.machServiceName = *service;
  if (const Value* t = d->find("timeoutSeconds"); t && t->isNumber()) info.timeoutSeconds = t->asDouble();
  if (const Value* types = d->find("sessionTypes"); types && types->isArray()) {
    std::vector<std::uint64_t> list;
    for (const Value& v : *types->asArray()) {
      // Entries that are not unsigned integers are skipped rather than failing the description.
      if (auto n = v.asUInt64()) list.push_back(*n);
    }
    // Set even when the list came out empty, so "no types listed" stays distinct from an absent
    // key, which leaves the field unset. toValue keeps the same distinction.
    info.sessionTypes = std::move(list);
  }
  info.rearholdPrelaunchBundleIdentifier = stringOf(*d, "rearholdPrelaunchBundleIdentifier").value_or("");
  return info;
}

Value PSYActivityInfo::toValue() const {
  Dictionary d{{"label", label}, {"machServiceName", machServiceName}};
  if (timeoutSeconds) d.set("timeoutSeconds", *timeoutSeconds);
  if (sessionTypes) {
    Array types;
    for (std::uint64_t t : *sessionTypes) types.emplace_back(t);
    d.set("sessionTypes", std::move(types));
  }
  // Left out when empty; the reader turns a missing key back into an empty string.
  if (!rearholdPrelaunchBundleIdentifier.empty())
    d.set("rearholdPrelaunchBundleIdentifier", rearholdPrelaunchBundleIdentifier);
  return d;
}

std::optional<PSYActivityInfo> PSYActivityInfo::fromValue(const Value& value) { return activityWithPlist(value); }

// ---- PSYSyncSessionActivity -------------------------------------------------------------

PSYSyncSessionActivity PSYSyncSessionActivity::syncSessionActivityByUpdatingProgress(float newProgress) const {
  // The receiver is left untouched, so a session that still holds the old activity does not change
  // underneath its reader.
  PSYSyncSessionActivity copy = *this;
  copy.progress = newProgress;
  return copy;
}

Value PSYSyncSessionActivity::toValue() const {
  return Dictionary{{"activityInfo", activityInfo.toValue()},
                    {"progress", static_cast<double>(progress)},
                    {"error", errorValue(error)},
                    {"activityState", static_cast<std::uint64_t>(activityState)},
                    {"finishedSending", finishedSending},
                    {"toSend", toSend},
                    {"interruptionCount", interruptionCount},
                    {"startDropoutCount", startDropoutCount},
                    {"sawADropout", sawADropout}};
}

std::optional<PSYSyncSessionActivity> PSYSyncSessionActivity::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  auto info = d->find("activityInfo") ? PSYActivityInfo::fromValue(d->get("activityInfo")) : std::nullopt;
  auto state = unsignedOf(*d, "activityState");
  // The state is checked before the cast below, so that no number outside 0 to 2 becomes an
  // ActivityState.
  if (!info || !state || *state > 2) return std::nullopt;
  PSYSyncSessionActivity a;
  a.activityInfo = std::move(*info);
  double p = d->find("progress") ? d->get("progress").asDouble().value_or(0) : 0;
  // NaN is tested separately because clamp compares with less-than, which is false for NaN, and
  // would let it through into the session's progress. Other values are pulled into range: 1.7
  // becomes 1 and -0.2 becomes 0.
  a.progress = std::isnan(p) ? 0.0f : static_cast<float>(std::clamp(p, 0.0, 1.0));
  a.error = errorOf(*d, "error");
  a.activityState = static_cast<ActivityState>(*state);
  a.finishedSending = boolOf(*d, "finishedSending");
  a.toSend = unsignedOf(*d, "toSend").value_or(0);
  a.interruptionCount = unsignedOf(*d, "interruptionCount").value_or(0);
  a.startDropoutCount = unsignedOf(*d, "startDropoutCount").value_or(0);
  a.sawADropout = boolOf(*d, "sawADropout");
  return a;
}

// ---- PSYSyncSession ---------------------------------------------------------------------

std::vector<PSYSyncSessionActivity> PSYSyncSession::incompleteActivities() const {
  // Everything not yet Ended counts, running or not, in the session's own order.
  std::vector<PSYSyncSessionActivity> out;
  for (const auto& a : activities)
    if (a.activityState != ActivityState::Ended) out.push_back(a);
  return out;
}

// Ended is the sole test, so an activity that ended with an error is listed here as well.
std::vector<PSYSyncSessionActivity> PSYSyncSession::completedActivities() const {
  std::vector<PSYSyncSessionActivity> out;
  for (const auto& a : activities)
    if (a.activityState == ActivityState::Ended) out.push_back(a);
  return out;
}

// Points into activities, so the result is good only while this session lives and its vector is
// not changed. Null when all have ended or there are none.
const PSYSyncSessionActivity* PSYSyncSession::firstIncompleteActivity() const {
  for (const auto& a : activities)
    if (a.activityState != ActivityState::Ended) return &a;
  return nullptr;
}

const PSYSyncSessionActivity* PSYSyncSession::activityForLabel(const std::string& label) const {
  for (const auto& a : activities)
    if (a.label() == label) return &a;
  return nullptr;
}

// A weighted mean of the activities' progress, from 0 to 1 when theirs is. An activity that gave
// no size weighs the average of those that did. Take sizes 300 (ended), 100 (at 0.5) and none
// given (at 0): the third weighs 400 / 2 = 200, so the result is (300 + 50 + 0) / 600, about 0.58.
double PSYSyncSession::sessionProgress() const {
  // With nothing to sync the session counts as done; this also keeps the division below from
  // meeting a zero total.
  if (activities.empty()) return 1.0;
  double said = 0;
  std::size_t saying = 0;
  for (const auto& a : activities) {
    if (a.toSend > 0) {
      said += static_cast<double>(a.toSend);
      ++saying;
    }
  }
  // When no activity gave a size they all weigh 1, and the result is a plain average.
  const double unsaid = saying > 0 ? said / static_cast<double>(saying) : 1.0;
  double done = 0, whole = 0;
  for (const auto& a : activities) {
    const double weight = a.toSend > 0 ? static_cast<double>(a.toSend) : unsaid;
    // An ended activity counts in full whatever progress it last reported, so one that failed at
    // 0.3 does not hold the session below 1.
    done += weight * (a.activityState == ActivityState::Ended ? 1.0 : static_cast<double>(a.progress));
    whole += weight;
  }
  return whole > 0 ? done / whole : 1.0;
}

PSYSyncFailureReason PSYSyncSession::failureReason() const {
  auto reason = PSYSyncFailureReason::None;
  for (const auto& a : activities) {
    const auto of = PSYSyncFailureReasonOfError(a.error);
    // Disk-full outranks other failures wherever it stands in the list, so it returns at once,
    // while Other is only remembered until the loop ends.
    if (of == PSYSyncFailureReason::DiskFull) return of;
    if (of == PSYSyncFailureReason::Other) reason = of;
  }
  return reason;
}

PSYSyncSession PSYSyncSession::syncSessionByUpdatingSyncSessionState(SyncSessionState state) const {
  PSYSyncSession copy = *this;
  copy.syncSessionState = state;
  return copy;
}

// Replaces activities by label and keeps their order. All or nothing: one unknown label gives no
// session at all, and the changes already made are lost with the copy. If a label appears twice in
// the updates, the later one stays; an empty list gives a plain copy.
std::optional<PSYSyncSession> PSYSyncSession::syncSessionByUpdatingActivities(
    const std::vector<PSYSyncSessionActivity>& updated) const {
  PSYSyncSession copy = *this;
  for (const auto& u : updated) {
    auto it = std::find_if(copy.activities.begin(), copy.activities.end(),
                           [&](const PSYSyncSessionActivity& a) { return a.label() == u.label(); });
    if (it == copy.activities.end()) return std::nullopt;
    *it = u;
  }
  return copy;
}

Value PSYSyncSession::toValue() const {
  Array list;
  for (const auto& a : activities) list.push_back(a.toValue());
  return Dictionary{{"pairingIdentifier", pairingIdentifier},
                    {"switchIndex", switchIndex},
                    {"sessionIdentifier", sessionIdentifier},
                    {"syncSessionType", static_cast<std::uint64_t>(syncSessionType)},
                    {"supportsMigrationSync", supportsMigrationSync},
                    {"activities", std::move(list)},
                    {"syncSessionState", static_cast<std::uint64_t>(syncSessionState)}};
}

std::optional<PSYSyncSession> PSYSyncSession::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  auto pairing = stringOf(*d, "pairingIdentifier");
  auto session = stringOf(*d, "sessionIdentifier");
  auto type = unsignedOf(*d, "syncSessionType");
  auto state = unsignedOf(*d, "syncSessionState");
  const Value* list = d->find("activities");
  // Both enum numbers are range-checked here, ahead of the casts. The identifiers must be present
  // as strings but may be empty.
  if (!pairing || !session || !type || *type > 2 || !state || *state > 2 || !list || !list->isArray())
    return std::nullopt;
  PSYSyncSession s;
  s.pairingIdentifier = *pairing;
  s.sessionIdentifier = *session;
  s.switchIndex = unsignedOf(*d, "switchIndex").value_or(0);
  s.syncSessionType = static_cast<SyncSessionType>(*type);
  s.syncSessionState = static_cast<SyncSessionState>(*state);
  s.supportsMigrationSync = boolOf(*d, "supportsMigrationSync");
  for (const Value& v : *list->asArray()) {
    auto a = PSYSyncSessionActivity::fromValue(v);
    // One unreadable activity or repeated label rejects the whole session. Lookups by label return
    // the first match, so a second activity with the same label could never be found or updated.
    if (!a || s.activityForLabel(a->label())) return std::nullopt;  // labels are unique
    s.activities.push_back(std::move(*a));
  }
  return s;
}

// ---- PSYSyncSessionUpdate ---------------------------------------------------------------

bool PSYSyncSessionUpdate::didUpdateCompleteSyncSession() const {
  // True only on the step into Complete: a later update of a session that was already complete
  // gives false. With no original known, a complete session counts as just completed.
  return updatedSession.syncSessionState == SyncSessionState::Complete &&
         (!originalSession || originalSession->syncSessionState != SyncSessionState::Complete);
}

namespace {
// Calls pred with each activity of the updated session and its earlier self, or null when there
// was no original session or it lacked that label. An activity found only in the original is not
// visited, so a removal shows up in none of the lists built on this.
template <typename Pred>
std::vector<PSYSyncSessionActivity> walk(const PSYSyncSessionUpdate& u, Pred pred) {
  std::vector<PSYSyncSessionActivity> out;
  for (const auto& a : u.updatedSession.activities) {
    const PSYSyncSessionActivity* before = u.originalSession ? u.originalSession->activityForLabel(a.label()) : nullptr;
    if (pred(before, a)) out.push_back(a);
  }
  return out;
}
}  // namespace

// An activity that is new to the session and already running counts as newly running.
std::vector<PSYSyncSessionActivity> PSYSyncSessionUpdate::newlyRunningActivities() const {
  return walk(*this, [](const PSYSyncSessionActivity* b, const PSYSyncSessionActivity& a) {
    return a.activityState == ActivityState::Running && (!b || b->activityState != ActivityState::Running);
  });
}

// Reports a difference in whatever the activity's equality compares, not just its state; an
// activity with no earlier self counts as changed.
std::vector<PSYSyncSessionActivity> PSYSyncSessionUpdate::changedActivities() const {
  return walk(*this, [](const PSYSyncSessionActivity* b, const PSYSyncSessionActivity& a) { return !b || !(*b == a); });
}

// An activity that goes straight to Ended between two updates is listed here without ever having
// been listed as newly running.
std::vector<PSYSyncSessionActivity> PSYSyncSessionUpdate::newlyCompletedActivities() const {
  return walk(*this, [](const PSYSyncSessionActivity* b, const PSYSyncSessionActivity& a) {
    return a.activityState == ActivityState::Ended && (!b || b->activityState != ActivityState::Ended);
  });
}

// ---- PSYSyncOptions ---------------------------------------------------------------------

Value PSYSyncOptions::toValue() const {
  return Dictionary{{"dryRun", dryRun},
                    {"testInput", testInput},
                    {"jobs", jobs},
                    {"pairingIdentifier", pairingIdentifier},
                    {"sessionIdentifier", sessionIdentifier},
                    {"syncSessionType", static_cast<std::uint64_t>(syncSessionType)}};
}

std::optional<PSYSyncOptions> PSYSyncOptions::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  PSYSyncOptions o;
  o.dryRun = boolOf(*d, "dryRun");
  // testInput and jobs are carried over as they come, with no check on their type.
  if (const Value* v = d->find("testInput")) o.testInput = *v;
  if (const Value* v = d->find("jobs")) o.jobs = *v;
  o.pairingIdentifier = stringOf(*d, "pairingIdentifier").value_or("");
  o.sessionIdentifier = stringOf(*d, "sessionIdentifier").value_or("");
  // A missing type reads as 0, but a number above 2 rejects the options, unlike the session
  // reader, which insists that the type be there.
  std::uint64_t type = unsignedOf(*d, "syncSessionType").value_or(0);
  if (type > 2) return std::nullopt;
  o.syncSessionType = static_cast<SyncSessionType>(type);
  return o;
}

// ---- PSYDeviceSyncStateEntry ------------------------------------------------------------

Value PSYDeviceSyncStateEntry::toValue() const {
  return Dictionary{{"pairingID", pairingID},
                    {"initialSyncState", initialSyncState},
                    {"syncSwitchIndex", syncSwitchIndex},
                    {"migrationIndex", migrationIndex}};
}

std::optional<PSYDeviceSyncStateEntry> PSYDeviceSyncStateEntry::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  auto pairing = stringOf(*d, "pairingID");
  // The pairing is the one required field, since it says whose state this is; without an
  // initialSyncState the entry reads as kNotCompleted, and the indexes as 0.
  if (!pairing) return std::nullopt;
  PSYDeviceSyncStateEntry e;
  e.pairingID = *pairing;
  e.initialSyncState = unsignedOf(*d, "initialSyncState").value_or(kNotCompleted);
  e.syncSwitchIndex = unsignedOf(*d, "syncSwitchIndex").value_or(0);
  e.migrationIndex = unsignedOf(*d, "migrationIndex").value_or(0);
  return e;
}

// ---- directory and interfaces -----------------------------------------------------------

std::filesystem::path PSYGetClientListDirectory() {
  return files::devicePath("/System/Library/PairedSync/ClientList");
}

std::vector<std::string> PSYGetPreferredActivityOrdering() {
  return {"com.orvek.pairedsync.settings", "com.orvek.pairedsync.apps", "com.orvek.pairedsync.contacts",
          "com.orvek.pairedsync.calendar", "com.orvek.pairedsync.faces", "com.orvek.pairedsync.photos"};
}

}  // namespace platform::pairedsync
