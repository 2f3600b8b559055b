/*
 * Answers whether an application may push a complication now, by subtracting the pushes counted
 * for it today from the configured daily budget. Counts sit in memory, are loaded from a property
 * list on first use and are written back whole after a recorded push or a reset. spentToday() is
 * the way in to them: it loads the file, drops counts of another day and returns the live map, so
 * its callers hold the mutex while they use it. Metering is a separate set under the same mutex
 * and is not saved.
 */
#include "platform/prognel/PGComplicationBudget.h"

#include <ctime>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::prognel {
namespace {

auto& budgetLog() { return log::Logger::get("com.orvek.prognel", "complications"); }

std::string utcDay(Date date) {
  const std::time_t t = static_cast<std::time_t>(date.unixTime());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

}  // namespace

std::shared_ptr<PGComplicationBudget> PGComplicationBudget::createForAdmissionChecking() {
  return std::make_shared<PGComplicationBudget>(Private{});
}

std::int64_t PGComplicationBudget::budget() const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kPGSettingsDomain);
  const Value value = defaults.copyAppValue(kPGComplicationPushBudgetKey, kPGSettingsDomain);
  // An unset budget gives the default, while a negative one becomes 0 and so admits nothing.
  if (value.isNull()) return kPGDefaultComplicationPushBudget;
  return std::max<std::int64_t>(0, value.int64Value(kPGDefaultComplicationPushBudget));
}

std::map<std::string, std::int64_t>& PGComplicationBudget::spentToday() {
  const std::string today = utcDay(Date::now());
  if (!loaded_) {
    // Set before the read, so a missing or undecodable file counts as nothing spent and is not
    // tried again.
    loaded_ = true;
    if (auto bytes = files::readFile(files::devicePath(kPGSpentFile))) {
      if (auto value = plist::decode(*bytes); value && value->asDictionary()) {
        const Dictionary& record = *value->asDictionary();
        day_ = record["Day"].stringValue();
        if (const Dictionary* spent = record["Spent"].asDictionary()) {
          for (const auto& [bundleID, count] : *spent) spent_[bundleID] = count.int64Value(0);
        }
      }
    }
  }
  // Any difference clears the counts, including a clock set back a day or the empty day_ of a
  // first run. The file keeps the old day until the next save().
  if (day_ != today) {
    day_ = today;
    spent_.clear();
  }
  return spent_;
}

void PGComplicationBudget::save() {
  Dictionary spent;
  for (const auto& [bundleID, count] : spent_) spent.set(bundleID, Value(count));
  auto bytes = plist::encode(Value(Dictionary{{"Day", Value(day_)}, {"Spent", Value(std::move(spent))}}),
                             plist::Format::Binary);
  const auto path = files::devicePath(kPGSpentFile);
  Status written = bytes ? files::createDirectory(path.parent_path(), files::Intermediates::Create) : bytes.error();
  if (written) written = files::writeAtomically(path, *bytes, files::DataProtection::CompleteUntilFirstUserAuthentication);
  // A failed write is only logged; the count in memory still holds for this object.
  if (!written) budgetLog().error("the spent budget was not kept: %{public}@", written.error());
}

Result<bool> PGComplicationBudget::admissionCheckOnComplication(const std::string& bundleID, bool forRemote) {
  (void)forRemote;
  auto& defaults = UserDefaults::shared();
  if (defaults.copyAppValue(kPGComplicationAdmissionRefusedKey, kPGSettingsDomain).boolValue(false)) {
    return Error::withDescription(kPGErrorDomain, 1, "Complication admissions are refused");
  }
  return remainingComplicationPushes(bundleID) > 0;
}

void PGComplicationBudget::recordComplicationPush(const std::string& bundleID) {
  std::lock_guard lock(mutex_);
  ++spentToday()[bundleID];
  save();
}

std::int64_t PGComplicationBudget::remainingComplicationPushes(const std::string& bundleID) {
  const std::int64_t total = budget();
  std::lock_guard lock(mutex_);
  auto& spent = spentToday();
  auto it = spent.find(bundleID);
  // The budget can drop below what was already spent: with 5 spent and a budget now 2, this gives
  // 0, not -3.
  return std::max<std::int64_t>(0, total - (it == spent.end() ? 0 : it->second));
}

void PGComplicationBudget::resetLimits() {
  {
    std::lock_guard lock(mutex_);
    spentToday().clear();
    save();
  }
  // Posted after the inner scope has released the mutex, so it is not held during the call.
  notify::post(kPGComplicationLimitsResetNotification);
}

void PGComplicationBudget::meteringStarted(const std::string& bundleID, Date date) {
  std::lock_guard lock(mutex_);
  // insert() reports whether the ID was new, so a repeated start logs nothing.
  if (metering_.insert(bundleID).second) budgetLog().log("metering started for %{public}@ at %{public}@", bundleID, date.iso8601());
}

void PGComplicationBudget::meteringStopped(const std::string& bundleID, Date date) {
  std::lock_guard lock(mutex_);
  if (metering_.erase(bundleID)) budgetLog().log("metering stopped for %{public}@ at %{public}@", bundleID, date.iso8601());
}

bool PGComplicationBudget::isMetering(const std::string& bundleID) const {
  std::lock_guard lock(mutex_);
  return metering_.count(bundleID) > 0;
}

}  // namespace platform::prognel
